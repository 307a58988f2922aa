/*
 * Runs the installer against a systemd user manager that the test starts for itself, with the real
 * process runner and the helper binary at CORVIX_HELPER_EXE. The fixture points two environment
 * variables at a private runtime folder before it forks, so the manager inherits them, and puts
 * the old values back at the end. The test skips when that manager never answers; otherwise it
 * installs, checks which program the unit's main process runs, installs again and uninstalls.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/MacHelperInstaller.h"
#include "platform/ChildProcess.h"
#include "support/LogCapture.h"

namespace {

platform::ProcessRequest systemctl(std::vector<std::string> arguments) {
    platform::ProcessRequest request;
    request.arguments = {"/usr/bin/systemctl", "--user"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeoutSeconds = 2.0;
    return request;
}

// A user manager of the test's own: its own runtime folder and home, never the session of
// the user running the tests. Stopped by pid.
class PrivateUserManager {
public:
    explicit PrivateUserManager(const std::string& home) : runtime_(home + "/run") {
        ::mkdir(runtime_.c_str(), 0700);
        // Read before the two setenv calls below, or the private values would be saved. The order
        // matters: the destructor takes index 0 as the runtime folder and index 1 as the bus
        // address.
        saved_ = {get("XDG_RUNTIME_DIR"), get("DBUS_SESSION_BUS_ADDRESS")};
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime_ + "/bus").c_str(), 1);
        pid_ = ::fork();
        // Only the child gets here. If exec fails it must leave through _exit, as a return would
        // run the rest of the test a second time in the child.
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execl("/usr/lib/systemd/systemd", "systemd", "--user", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~PrivateUserManager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Gives the manager up to 100 × 50 ms = 5 s to stop its units and exit after SIGTERM.
            for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        restore("XDG_RUNTIME_DIR", saved_[0]);
        restore("DBUS_SESSION_BUS_ADDRESS", saved_[1]);
    }

    // Whether it answers within a few seconds.
    bool ready(platform::ProcessRunner& runner) const {
        for (int i = 0; i < 50; ++i) {
            // A manager that has already exited, for example with 127 after a failed exec, ends
            // the wait at once instead of after all 50 tries.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
            if (runner.run(systemctl({"show-environment"})).succeeded()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    static std::optional<std::string> get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::string runtime_;
    std::vector<std::optional<std::string>> saved_;
    pid_t pid_ = -1;
};

TEST(HelperUserUnitTest, UnderARealUserManagerTheUnitRunsTheHelper) {
    LogCapture log;
    platform::ToolPaths tools;
    platform::PosixProcessRunner runner(tools);
    // Declared after log, so it is destroyed first and the manager stops before log goes away.
    PrivateUserManager manager(log.home().path());
    if (!manager.ready(runner)) GTEST_SKIP() << "no user manager can run here";

    MacHelperInstaller installer(
        {runner, log.home().path(), CORVIX_HELPER_EXE, ::getuid(), MacHelperInstaller::Manager::systemd, {}});
    installer.ensureInstalled();
    EXPECT_TRUE(installer.isRunning()) << log.dump();
    std::string exe;
    // Polls because a started unit may not show the helper yet: MainPID is 0 without a main
    // process, and a freshly forked one still links to the manager's own executable until its
    // exec.
    for (int i = 0; i < 100 && exe != CORVIX_HELPER_EXE; ++i) {
        const auto shown = runner.run(systemctl({"show", "-p", "MainPID", "--value", "com.lumaro.helper.service"}));
        const int pid = std::atoi(shown.standardOutput.c_str());
        std::error_code ignored;
        if (pid > 0) exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string();
        if (exe != CORVIX_HELPER_EXE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(exe, CORVIX_HELPER_EXE) << log.dump();

    // A second launch leaves the running helper alone.
    log.clear();
    installer.ensureInstalled();
    EXPECT_EQ(log.count("🧯 小助手：已在运行且配置未变 ⇒ 保持在线，不中断恢复连接"), 1u)
        << log.dump();
    installer.uninstall();
    EXPECT_FALSE(installer.isRunning());
}

}  // namespace
