#pragma once

// The built app as a paired tablet meets it: a private Xvfb with openbox, the app started with a
// temporary home that already trusts the tablet, and the tablet on a loopback socket doing its
// real greeting and proof until the gate lets its requests through.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/LumaroWindows.h"
#include "support/OfflineWeather.h"
#include "support/OwnDesktopData.h"
#include "support/RequireServer.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

class TrustedTabletAppTest : public ::testing::Test {
protected:
    // Everything up to an open gate; a test goes on only when it returns without a failure or skip.
    void startTrustedApp(const lumaro::test::XvfbServer::Options& options) {
        std::string reason;
        server = lumaro::test::XvfbServer::start(options, &reason);
        LUMARO_REQUIRE_SERVER(server, reason);
        startTrustedAppOn(server->displayName());
    }
    // The same on a display the test started itself.
    void startTrustedAppOn(const std::string& displayName) {
        using M = LumaroMessage;
        using Kind = LumaroMessage::Kind;
        connectTabletOn(displayName, true);
        if (!started()) return;
        ASSERT_TRUE(link->send(M::identityHello(tablet.hello())));
        const auto hello = link->receiveKind(Kind::identityHello, 10.0);
        ASSERT_TRUE(hello);
        ASSERT_TRUE(link->send(M::identityProof(tablet.proofOver(hello->as<IdentityHello>()->nonce))));
        // The proof is checked on the app's main queue, so a request sent at once may still
        // meet the shut gate: ask until a gated request is answered.
        bool open = false;
        for (int attempt = 0; attempt < 20 && !open; ++attempt) {
            ASSERT_TRUE(link->send(M::requestList(ListKind::switchableApps))) << "the app closed the link\n"
                                                                              << appLog();
            open = link->receiveMatching(
                           [this](const M& m) {
                               if (m.kind() == Kind::listPayload) return true;
                               early.push_back(m);
                               return false;
                           },
                           0.5)
                       .has_value();
        }
        ASSERT_TRUE(open) << "the gate did not open\n" << appLog();
    }
    // The app up on the display and the tablet's link connected, before any greeting;
    // `trusted`: the home's trust store already holds the tablet.
    void connectTabletOn(const std::string& displayName, bool trusted) {
        display = displayName;
        pointWeatherAtLoopback();
        if (trusted) trustTheTablet();
        probe = XOpenDisplay(display.c_str());
        ASSERT_NE(probe, nullptr);
        startApp();
        ASSERT_GT(pid, 0);
        const std::string portFile = home / "Library/Application Support/Corvix/server-port";
        std::string port;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (port.empty() && std::chrono::steady_clock::now() < deadline) {
            port = platform::files::readFile(portFile).value_or("");
            if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(port.empty()) << "no port file";
        controlPort = static_cast<uint16_t>(std::stoi(port));
        link = TabletTestPeer::connect(controlPort, 10.0, {}, tabletReceiveBuffer);
        ASSERT_TRUE(link);
    }
    bool started() const { return !HasFatalFailure() && !IsSkipped(); }

    // The app's viewable windows (class com.lumaro.mac): place and size on the root.
    using AppWindow = lumaro::test::LumaroWindow;
    std::vector<AppWindow> appWindows() { return lumaro::test::lumaroWindows(probe); }

    // Whether the X server sends keys to `window` (or a window inside it) now: only once the
    // window manager has passed the focus on after a click.
    bool holdsFocus(Window window) { return lumaro::test::holdsFocus(probe, window); }

    void stopApp() {
        link.reset();
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (probe) XCloseDisplay(probe);
        probe = nullptr;
    }

    std::string appLog() {
        return platform::files::readFile(home / "Desktop/自制软件/lumaro_gesture.log").value_or("");
    }
    // Waits until the app's log holds `needle` (it is written as the app goes).
    bool waitForLog(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (appLog().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // Waits until the app's log holds `needle` at least `times` times.
    bool waitForLogCount(const std::string& needle, size_t times,
                         std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const auto count = [&] {
            const std::string log = appLog();
            size_t found = 0;
            for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + needle.size()))
                ++found;
            return found;
        };
        while (count() < times) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // The app's resident memory in MiB; nothing once it is gone.
    std::optional<double> residentMiB() const {
        FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
        if (!f) return std::nullopt;
        long pages = 0, resident = 0;
        const bool read = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
        std::fclose(f);
        if (!read) return std::nullopt;
        return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    }

    std::unique_ptr<lumaro::test::XvfbServer> server;
    std::string display;  // the one the app runs on
    TempHome home;
    TabletIdentity tablet;
    Display* probe = nullptr;
    pid_t pid = -1;
    std::unique_ptr<TabletTestPeer> link;
    uint16_t controlPort = 0;
    // The tablet link's receive buffer in bytes; 0: the system's.
    int tabletReceiveBuffer = 0;
    // The sanitizer's hold on freed blocks in MiB, for tests that weigh the app's memory (its
    // default of 256 MiB of payload holds far more for small blocks); -1: the default.
    int quarantineMiB = -1;
    // What the app sent while the gate opened (the announcements of a link coming up).
    std::vector<LumaroMessage> early;
    // Set before the app starts: more of its environment, and a file for its standard output
    // and error (else they go nowhere).
    std::vector<std::pair<std::string, std::string>> environment;
    std::string outputFile;
    // More tablets the home's trust store holds besides `tablet` (set before the app starts).
    std::vector<const TabletIdentity*> moreTrusted;

private:
    // The trust store of the home holds this tablet, as after an earlier pairing.
    void trustTheTablet() {
        platform::FileSettings settings(home / "Library/Preferences/com.lumaro.mac.json");
        nlohmann::json peers = nlohmann::json::array();
        std::vector<const TabletIdentity*> all{&tablet};
        all.insert(all.end(), moreTrusted.begin(), moreTrusted.end());
        for (const TabletIdentity* one : all) {
            peers.push_back({{"deviceID", one->deviceID()},
                             {"displayName", one->displayName()},
                             {"fingerprint", one->fingerprint()},
                             {"role", 2},
                             {"pairedAt", 1'800'000'000.0}});
        }
        const std::string text = peers.dump();
        settings.setData("lm.trust.peers", platform::Bytes(text.begin(), text.end()));
    }

    void startApp() {
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string runtime = home / "run";
            ::mkdir(runtime.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus")).c_str(), 1);
            useOwnDesktopData(home.path());
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("LUMARO_DEBUG", "1", 1);  // every log line, for a failure's message
            std::string asan = "detect_leaks=0:abort_on_error=1:strict_string_checks=0";
            if (quarantineMiB >= 0) asan += ":quarantine_size_mb=" + std::to_string(quarantineMiB);
            ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            if (!outputFile.empty()) {
                const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                if (output >= 0) {
                    ::dup2(output, 1);
                    ::dup2(output, 2);
                }
            }
            ::execl(LUMARO_BINARY, LUMARO_BINARY, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
};
