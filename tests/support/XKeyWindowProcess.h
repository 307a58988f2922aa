/*
 * Starts a child program with its standard output on a pipe and turns the lines it prints into a
 * ready flag and a list of key events. Nothing is read in the background: output is taken in only
 * while read() or waitReady() runs, so a caller must call one of them before looking at keys() or
 * typed(). The destructor terminates and reaps the child, then closes the pipe.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace lumaro::test {

// Runs the key window on a display and reads its lines; stopped by pid when it goes.
class XKeyWindowProcess {
public:
    struct Key {
        bool press = true;
        unsigned keycode = 0;
        unsigned long time = 0;
        std::string text;
    };

    XKeyWindowProcess(const std::string& program, const std::string& display) {
        int fds[2];
        // After a failure here pid_ stays 0 and fd_ stays -1, so the destructor has nothing to
        // stop or close.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> env;
        // The inherited DISPLAY is dropped so that the child sees a single entry, the one added
        // below.
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
        }
        env.push_back("DISPLAY=" + display);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program;
        char* argv[] = {path.data(), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
        // The parent's write end is closed next; while it stayed open, read() would never see end
        // of file after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~XKeyWindowProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // Reads lines for up to `seconds` of real time, or until `enough` holds.
    template <class Enough>
    void read(double seconds, Enough enough) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!enough() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout lets the loop test `enough` and the deadline again even when the
            // child is silent.
            if (::poll(&p, 1, 10) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            pending_.append(buffer, static_cast<size_t>(n));
            size_t end;
            // A chunk may end in the middle of a line; the unfinished rest stays in pending_ until
            // the next chunk completes it.
            while ((end = pending_.find('\n')) != std::string::npos) {
                parse(pending_.substr(0, end));
                pending_.erase(0, end + 1);
            }
        }
    }
    bool waitReady(double seconds = 30.0) {
        read(seconds, [this] { return ready_; });
        return ready_;
    }
    pid_t pid() const { return pid_; }
    const std::vector<Key>& keys() const { return keys_; }
    std::string typed() const {
        std::string out;
        for (const auto& k : keys_) out += k.press ? k.text : "";
        return out;
    }
    // Forgets only the keys; the ready flag and any partly received line are kept.
    void clear() { keys_.clear(); }

private:
    void parse(const std::string& line) {
        if (line == "ready") {
            ready_ = true;
            return;
        }
        std::istringstream in(line);
        std::string kind;
        Key key;
        in >> kind >> key.keycode >> key.time;
        key.press = kind == "press";
        if (key.press) {
            // Drops just the one separating space, so a typed space survives: the text in "press
            // 65 1234" followed by two spaces is " ".
            in.get();
            std::getline(in, key.text);
        }
        keys_.push_back(key);
    }

    pid_t pid_ = 0;
    int fd_ = -1;
    bool ready_ = false;
    std::string pending_;
    std::vector<Key> keys_;
};

}  // namespace lumaro::test
