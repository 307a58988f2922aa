#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"

namespace {

// Starts the built app with HOME in a temporary folder and reads its standard output.
struct RunningApp {
    pid_t pid = -1;
    int out = -1;
    std::string seen;  // everything read so far

    // Without a display, as on a server or over SSH: it serves but opens no window.
    explicit RunningApp(const std::string& binary, bool debugLog = false) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::unsetenv("DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            if (debugLog) ::setenv("LUMARO_DEBUG", "1", 1);
            ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    ~RunningApp() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }

    // Reads until `needle` shows up or the real-time limit passes (waiting on a real process).
    bool waitForOutput(const std::string& needle, std::chrono::seconds limit) {
        if (seen.find(needle) != std::string::npos) return true;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(out, &set);
            timeval tv{0, 100'000};
            if (::select(out + 1, &set, nullptr, nullptr, &tv) > 0) {
                char buf[4096];
                const ssize_t n = ::read(out, buf, sizeof buf);
                if (n <= 0) return false;
                seen.append(buf, static_cast<size_t>(n));
                if (seen.find(needle) != std::string::npos) return true;
            }
        }
        return false;
    }

    // Waits for the app to leave by itself; its exit status, or -1 after the limit.
    int waitForExit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    int terminate(int signal) {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

class LumaroProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(LumaroProcessTest, LogsItsStartAndExitsCleanlyOnSignal) {
    TempHome home;
    RunningApp app(LUMARO_BINARY);
    ASSERT_GT(app.pid, 0);
    // One forced line says there is no display; the app serves on.
    ASSERT_TRUE(app.waitForOutput("[Lumaro][Gesture] 已接管 SIGTERM / SIGINT", std::chrono::seconds(20)));
    EXPECT_TRUE(app.waitForOutput("[Lumaro][Gesture] 🖥 没有可用的显示（DISPLAY 未设置）",
                                  std::chrono::seconds(1)));
    EXPECT_EQ(app.terminate(GetParam()), 0);
}

TEST(LumaroHubProcessTest, WritesThePortFileAndAnswersAPing) {
    TempHome home;
    RunningApp app(LUMARO_BINARY);
    ASSERT_GT(app.pid, 0);
    // The port actually bound: 57325, or a system-chosen one when that is taken.
    const std::string portFile = home / "Library/Application Support/Corvix/server-port";
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        text = platform::files::readFile(portFile).value_or("");
        if (!text.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(text.empty()) << "no port file";
    ASSERT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    auto tablet = TabletTestPeer::connect(static_cast<uint16_t>(std::stoi(text)), 10.0);
    ASSERT_TRUE(tablet);
    const uint8_t ping7[] = {0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x00, 0x07};
    ASSERT_TRUE(tablet->sendRaw(ping7));
    EXPECT_EQ(tablet->receive(10.0), LumaroMessage::pong(7));

    // A second copy says why in one line and leaves with status 0; the first keeps serving.
    RunningApp second(LUMARO_BINARY, true);
    ASSERT_GT(second.pid, 0);
    EXPECT_TRUE(second.waitForOutput("启动被拦下：已经有 1 个 Lumaro 在运行（pid " +
                                         std::to_string(app.pid) + "）",
                                     std::chrono::seconds(20)));
    EXPECT_EQ(second.waitForExit(std::chrono::seconds(20)), 0);
    ASSERT_TRUE(tablet->sendRaw(ping7));
    EXPECT_EQ(tablet->receive(10.0), LumaroMessage::pong(7));
    EXPECT_EQ(app.terminate(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, LumaroProcessTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

}  // namespace
