// The built app on a private display: the first-run window at launch, forced or not, and the
// seen flag it stores when nothing is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "support/OfflineWeather.h"
#include "support/OwnDesktopData.h"
#include "support/RequireServer.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The app with HOME in the test's temporary folder, diagnostic logging on, on `display`. It
// runs in a process group of its own and goes with the whole group.
struct RunningApp {
    // Stays -1 when the pipe cannot be made, and is also -1 when the fork fails; the tests assert
    // that it is above zero before going on.
    pid_t pid = -1;
    int out = -1;
    // Everything read so far, never trimmed, so a search also finds lines that came in during an
    // earlier wait.
    std::string seen;
    Clock::time_point started = Clock::now();

    RunningApp(const std::string& display, const std::vector<std::string>& arguments) {
        pointWeatherAtLoopback();
        int fds[2];
        if (::pipe(fds) != 0) return;
        // Taken just before the fork, so the time measured from here includes the process's own
        // start and can only be longer than the app's delay.
        started = Clock::now();
        pid = ::fork();
        // The child leads its own process group so that the destructor can kill it together with
        // its descendants. The parent-death signal covers the case where the test process dies
        // without running that destructor.
        if (pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            // Standard error is dropped, so only standard output reaches the pipe and the
            // searches.
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, 2);
            const std::string home = std::getenv("HOME");
            // The runtime folder is private to this run, and the session bus address names a
            // socket that nothing here creates, which keeps the app off the desktop session of
            // whoever runs the tests.
            const std::string runtime = home + "/run";
            ::mkdir(runtime.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
            useOwnDesktopData(home);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("LUMARO_DEBUG", "1", 1);
            ::unsetenv("LM_ONBOARDING_FORCE");
            // libxkbcommon hands strndup a buffer without its end, which strict string checks
            // read past.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:strict_string_checks=0", 1);
            // The casts only satisfy execv's signature, and the list must end in a null pointer.
            // Should execv return, _exit leaves at once, so the child does not run the test
            // program's exit handlers.
            std::vector<char*> argv{const_cast<char*>(LUMARO_BINARY)};
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(LUMARO_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its copy of the write end, so the pipe reports its end once the
        // app and its children are gone.
        out = fds[0];
    }
    ~RunningApp() {
        // The negative pid addresses the whole group. The waitpid then reaps the app, so no zombie
        // is left and it has really ended before the test goes on.
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }

    // Reads what is there within `wait`.
    void read(std::chrono::milliseconds wait) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out, &set);
        // The whole wait goes into the microseconds field, which must stay below one second: 100
        // ms becomes 100000, and 300 ms becomes 300000.
        timeval tv{0, static_cast<suseconds_t>(wait.count() * 1000)};
        // A plain read would block while the app is silent; select returns 0 at the timeout and
        // the read is skipped. One call takes at most 4096 bytes, so longer output needs further
        // calls.
        if (::select(out + 1, &set, nullptr, nullptr, &tv) > 0) {
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n > 0) seen.append(buf, static_cast<size_t>(n));
        }
    }

    // Waiting on a real process: reads until `needle` shows up or the limit passes.
    bool waitForOutput(const std::string& needle, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        // The text is looked for before the clock is, so output already held succeeds at once. The
        // limit can be overrun by one 100 ms read.
        while (seen.find(needle) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            read(std::chrono::milliseconds(100));
        }
        return true;
    }
};

std::string settingsPath(const TempHome& home) { return home / "Library/Preferences/com.lumaro.mac.json"; }

bool seenFlagStored(const TempHome& home) {
    const auto text = platform::files::readFile(settingsPath(home));
    // No file yet means not stored, which lets a caller poll from the moment the app starts.
    if (!text) return false;
    // Parsing with exceptions off turns broken or half-written text into a value that is not an
    // object, so the answer is false instead of a throw.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    return json.is_object() && json.value("lm.mac.onboardingSeen", false) == true;
}

// Needs four bytes from `at` on. Going through unsigned char stops bytes of 0x80 and up from being
// sign-extended: 00 00 01 CC gives 256 + 204 = 460.
uint32_t bigEndian32(const std::string& bytes, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// Ends after the multiplication sign, so the width is fixed and any height matches.
constexpr const char* kOpened = "引导：窗口已打开 460×";

TEST(OnboardingProcessTest, ForcedTheWindowOpensAfterStartUpAndLeavesASnapshot) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    // The home comes before the app: the child takes HOME as it is at the fork, and on the way out
    // the app is killed before this object goes.
    TempHome home;
    RunningApp app(server->displayName(), {"--force-onboarding"});
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(app.waitForOutput(kOpened, std::chrono::seconds(60))) << app.seen;
    // Armed 1.2 s after start-up, never before.
    EXPECT_GE(Clock::now() - app.started, std::chrono::milliseconds(1200));
    EXPECT_NE(app.seen.find("引导：强制显示开关生效 ⇒ 本次忽略判定，直接弹首次引导"), std::string::npos);

    const std::string snapshot = home / "Desktop/自制软件/corvix-onboarding.png";
    // Waits for the log line before opening the picture, because the file is written some time
    // after the window opens.
    ASSERT_TRUE(app.waitForOutput("引导：调试快照已写入 " + snapshot, std::chrono::seconds(30))) << app.seen;
    const auto png = platform::files::readFile(snapshot);
    ASSERT_TRUE(png);
    // Makes the reads below stay in range: width and height lie in bytes 16 to 23, after the
    // 8-byte signature, a 4-byte length and the chunk's name.
    ASSERT_GT(png->size(), 24u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png->substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian32(*png, 16), 460u);
    EXPECT_GE(bigEndian32(*png, 20), 200u);
    // Forced mode leaves the seen flag alone.
    EXPECT_FALSE(seenFlagStored(home));
}

TEST(OnboardingProcessTest, WithEverythingGrantedNoWindowOpensAndTheFlagIsStored) {
    std::string reason;
    auto server = lumaro::test::XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    TempHome home;
    RunningApp app(server->displayName(), {});
    ASSERT_GT(app.pid, 0);
    // Polls the stored file, since no log line marks this outcome. The reads in between also empty
    // the pipe; left full, it would block the app on its next write.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!seenFlagStored(home) && Clock::now() < deadline) app.read(std::chrono::milliseconds(100));
    EXPECT_TRUE(seenFlagStored(home)) << app.seen;
    // The decision and the show run in one task: once the flag is there, no window follows.
    app.read(std::chrono::milliseconds(300));
    // Searches for the text without a size, so a window of another width would be caught too.
    EXPECT_EQ(app.seen.find("引导：窗口已打开"), std::string::npos) << app.seen;
    EXPECT_EQ(app.seen.find("引导：已记录「看过首次引导」"), std::string::npos);
}

TEST(OnboardingProcessTest, WithoutXTestTheWindowOpens) {
    std::string reason;
    lumaro::test::XvfbServer::Options options;
    // The one difference from the test before is the missing XTest extension, so that alone turns
    // the silent start into an open window with the flag unset.
    options.xtest = false;
    auto server = lumaro::test::XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    TempHome home;
    RunningApp app(server->displayName(), {});
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(app.waitForOutput(kOpened, std::chrono::seconds(60))) << app.seen;
    EXPECT_FALSE(seenFlagStored(home));
}

}  // namespace
