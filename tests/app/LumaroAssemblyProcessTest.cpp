// The built app assembled as a user runs it (X with a window manager, PulseAudio, a session
// bus): every seam it leaves on an idle stand-in is named once in its start-up log, and that
// list is exactly the allowed one. A newly idle seam fails here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "support/DbusSessionServer.h"
#include "support/OfflineWeather.h"
#include "support/PulseAudioServer.h"
#include "support/RequireServer.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

namespace {

// What the running app leaves idle on purpose, each named in the README with its reason.
const std::vector<std::string> kAllowedIdle = {
    // No peer-to-peer radio session on this system: tablets come over TCP and USB.
    "MacMultipeerServer.peerNetwork",
    // The streamed display's clicks go straight to the X pointer: the X lock screen is an
    // ordinary window that takes XTest input, so there is no login-window route to take.
    "MacDisplayInputApplier.route",
    // The lock router's mouse path is that route's other end; its keys are wired.
    "LockScreenInputRouter.pointer",
    // The transfer window's own scroll edge is fed by that window and never asks whether the
    // pointer is over one of our windows.
    "MacPanelScrollEdge.windowGrab",
};

constexpr const char* kIdleLine = "🧩 装配：";

std::vector<std::string> namesIn(const std::string& line) {
    std::vector<std::string> names;
    const std::string lead = "空实现：";
    const auto at = line.find(lead);
    if (at == std::string::npos) return names;
    std::string rest = line.substr(at + lead.size());
    size_t start = 0;
    while (start <= rest.size()) {
        const auto comma = rest.find(", ", start);
        names.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 2;
    }
    return names;
}

TEST(LumaroAssemblyProcessTest, OnlyTheAllowedSeamsStayIdle) {
    std::string reason;
    lumaro::test::XvfbServer::Options options;
    options.windowManager = true;
    auto server = lumaro::test::XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    PulseAudioServer pulse;
    LUMARO_REQUIRE_SERVER(pulse.isRunning(), pulse.problem());
    DbusSessionServer bus;
    LUMARO_REQUIRE_SERVER(bus.isRunning(), bus.problem());
    TempHome home;
    pointWeatherAtLoopback();
    const std::string display = server->displayName();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:strict_string_checks=0", 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execl(LUMARO_BINARY, LUMARO_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string log = home / "Desktop/自制软件/lumaro_gesture.log";
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string text = platform::files::readFile(log).value_or("");
        if (const auto at = text.find(kIdleLine); at != std::string::npos) {
            const auto end = text.find('\n', at);
            line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_FALSE(line.empty()) << "no idle-seam line in the start-up log";
    auto idle = namesIn(line);
    auto allowed = kAllowedIdle;
    std::sort(idle.begin(), idle.end());
    std::sort(allowed.begin(), allowed.end());
    EXPECT_EQ(idle, allowed) << line;
}

}  // namespace
