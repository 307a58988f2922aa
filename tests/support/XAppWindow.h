#pragma once

// A plain X window of another process (the `lumaro_x_app_window` test program, whose path the
// test target defines as LUMARO_X_APP_WINDOW), with its WM_CLASS and title, started once the
// window manager has mapped it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

class AppWindow {
public:
    static std::unique_ptr<AppWindow> start(const std::string& display, const std::string& wmClass,
                                            const std::string& title, bool skipTaskbar = false) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args{LUMARO_X_APP_WINDOW, display, wmClass, title};
        if (skipTaskbar) args.push_back("skip-taskbar");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            return nullptr;
        }
        std::unique_ptr<AppWindow> window(new AppWindow(pid, out[0]));
        // A loaded machine can keep openbox from managing a new window for a while.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{window->fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[64];
            const ssize_t got = ::read(window->fd_, buf, sizeof buf);
            if (got <= 0) return nullptr;
            line.append(buf, static_cast<size_t>(got));
        }
        if (line.rfind("ready ", 0) != 0) return nullptr;
        window->window_ = std::stoul(line.substr(6));
        return window;
    }
    ~AppWindow() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(fd_);
    }
    pid_t pid() const { return pid_; }
    unsigned long window() const { return window_; }

private:
    AppWindow(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    pid_t pid_;
    int fd_;
    unsigned long window_ = 0;
};
