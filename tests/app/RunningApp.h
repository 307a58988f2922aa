#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Eventually.h"
#include "support/OfflineWeather.h"
#include "support/OwnDesktopData.h"

// Starts the built app with HOME in a temporary folder (the desktop's data folders too) and
// reads its standard output. It runs
// in a process group of its own, with its crash relauncher, and goes with the whole group: a
// killed app must not be reopened after the test. The service manager it finds is none: the
// runtime folder and session bus are private ones that nobody serves.
struct RunningApp {
    pid_t pid = -1;
    int out = -1;
    std::string seen;  // everything read so far
    std::string home;  // its HOME

    // Without a display, as on a server or over SSH, it serves but opens no window; with
    // `display` it runs on that X display through Qt's X platform.
    // `arguments` follow the program's name on its command line; `environment` is set on top.
    explicit RunningApp(const std::string& binary, bool debugLog = false, const std::string& display = {},
                        const std::vector<std::string>& arguments = {},
                        const std::vector<std::pair<std::string, std::string>>& environment = {})
        : home(std::getenv("HOME") ? std::getenv("HOME") : "") {
        pointWeatherAtLoopback();
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            const std::string runtime = home + "/run";
            ::mkdir(runtime.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
            useOwnDesktopData(home);
            if (display.empty()) {
                ::unsetenv("DISPLAY");
                ::unsetenv("QT_QPA_PLATFORM");
            } else {
                ::setenv("DISPLAY", display.c_str(), 1);
                ::setenv("QT_QPA_PLATFORM", "xcb", 1);
                // libxkbcommon hands strndup a buffer without its end, which strict string
                // checks read past.
                ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:strict_string_checks=0", 1);
            }
            if (debugLog) ::setenv("LUMARO_DEBUG", "1", 1);
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(binary.c_str())};
            for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    ~RunningApp() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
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

    // Its diagnostic log as written so far: the lines it keeps whatever the debug setting land
    // there, and on standard output only while debugging.
    std::string logged() const {
        std::ifstream file(home + "/Desktop/自制软件/lumaro_gesture.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    bool waitForLog(const std::string& needle, std::chrono::seconds limit) const {
        return lumaro::test::eventually([&] { return logged().find(needle) != std::string::npos; },
                                        static_cast<double>(limit.count()));
    }

    // Takes whatever output is there without waiting, so a chatty app never blocks on a full
    // pipe while it winds down.
    void drain() {
        for (;;) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(out, &set);
            timeval tv{0, 0};
            if (::select(out + 1, &set, nullptr, nullptr, &tv) <= 0) return;
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return;
            seen.append(buf, static_cast<size_t>(n));
        }
    }

    // Waits for the app to leave by itself; its exit status, or -1 after the limit.
    int waitForExit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            drain();
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                drain();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // The pid its crash relauncher announced at start-up; 0 before that line was written.
    pid_t relauncherPid() const {
        const std::string head = "崩溃看护已启动（pid ";
        // On standard output while debugging, else in the log only.
        const std::string text = seen.find(head) != std::string::npos ? seen : logged();
        const auto at = text.find(head);
        return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(text.c_str() + at + head.size()));
    }

    // Waits until its relauncher is gone (stopped by an orderly end, or done after a crash), so
    // whatever it was going to write is on disk; false while it still runs after the limit.
    bool waitForRelauncherGone(std::chrono::seconds limit) const {
        const pid_t relauncher = relauncherPid();
        if (relauncher <= 0) return false;
        return lumaro::test::eventually([&] { return processGone(relauncher); }, static_cast<double>(limit.count()));
    }

    // Gone, or a zombie that nobody reaps yet.
    static bool processGone(pid_t process) {
        if (::kill(process, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    }

    // Sends `signal` and waits for the end (reading the output meanwhile); the exit status.
    int terminate(int signal) {
        ::kill(pid, signal);
        for (;;) {
            drain();
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};
