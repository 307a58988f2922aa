/*
 * Runs the test window program as a child process and turns its printed output into lines a test
 * can wait for. start() is the way to get an object: it connects two pipes, spawns the program and
 * returns once a line beginning with "ready" has given the window ids. After that nextLine() hands
 * out the printed lines in order, and the destructor ends and reaps the child.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// The test window program in a process of its own, so its windows belong to another pid than
// the test's; reads what it prints. Stopped by pid.
class XTestWindow {
public:
    static std::unique_ptr<XTestWindow> start(const std::string& display, const std::vector<std::string>& windows) {
        int out[2];
        int in[2];
        if (pipe(out) != 0) return nullptr;
        if (pipe(in) != 0) {
            close(out[0]);
            close(out[1]);
            return nullptr;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        // The child must not keep the parent's pipe ends: holding the write end of its own stdin,
        // it would never see end of file there.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<std::string> args{LUMARO_X_TEST_WINDOW, display};
        args.insert(args.end(), windows.begin(), windows.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must not change until the spawn is
        // done.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end closed, read() reports end of file once the
        // child is gone.
        close(out[1]);
        close(in[0]);
        if (rc != 0) {
            close(out[0]);
            close(in[1]);
            return nullptr;
        }
        // From here the object owns the child and both descriptors, so the early return below also
        // stops and reaps it.
        auto w = std::unique_ptr<XTestWindow>(new XTestWindow(pid, out[0], in[1]));
        // A loaded machine can keep openbox from managing new windows for a while.
        const auto ready = w->nextLine(30.0);
        if (!ready || ready->rfind("ready", 0) != 0) return nullptr;
        // For example "ready lower=123 upper=456" stores 123 under lower and 456 under upper.
        std::istringstream words(ready->substr(5));
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            w->ids_[word.substr(0, eq)] = std::stoul(word.substr(eq + 1));
        }
        return w;
    }

    ~XTestWindow() {
        close(input_);
        kill(pid_, SIGTERM);
        // Blocks until the child has exited, so no zombie is left; the output pipe stays open
        // until then.
        waitpid(pid_, nullptr, 0);
        close(output_);
    }

    pid_t pid() const { return pid_; }
    // Throws std::out_of_range for a name the ready line did not give.
    unsigned long id(const std::string& name) const { return ids_.at(name); }

    // The next line it printed, waiting at most `seconds` of real time.
    std::optional<std::string> nextLine(double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // One read can bring several lines, so buffered ones are served before polling again.
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{output_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
                // A poll that fails or wakes early is retried while time remains.
                if (left.count() <= 0) return std::nullopt;
                continue;
            }
            char chunk[256];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            // End of file or a read error also gives nullopt, so an empty result does not always
            // mean a timeout.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    XTestWindow(pid_t pid, int output, int input) : pid_(pid), output_(output), input_(input) {}

    pid_t pid_;
    int output_;
    int input_;
    std::string buffer_;
    std::map<std::string, unsigned long> ids_;
};
