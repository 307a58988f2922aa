/*
 * Starts real processes for a test through posix_spawn, each in its own process group, and
 * remembers their pids so that the destructor can end them.
 */
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace corvix::test {

// Children a test starts, killed and reaped when it ends whatever happened.
class ChildProcesses {
public:
    ~ChildProcesses() {
        // Signals every child before waiting for the first, so they die side by side.
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) reap(pid);
    }

    pid_t spawn(const std::vector<std::string>& argv) {
        // These pointers borrow the strings in argv, and posix_spawn needs the closing null.
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        const int error = ::posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), environ);
        ::posix_spawnattr_destroy(&attributes);
        // 0 reports a failed start, and nothing is recorded for cleanup.
        if (error != 0) return 0;
        pids_.push_back(pid);
        return pid;
    }

    // Waits for the child to end; its exit status, or -1.
    static int reap(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        // Death by a signal also gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::vector<pid_t> pids_;
};

}  // namespace corvix::test
