/*
 * Starts a child without waiting for it and returns a handle to poll, signal or wait for it.
 * spawn() lays out the child's descriptors, resets its signals and wraps the new process ID in a
 * PosixChild. That object's methods share a mutex and the reaped_ flag, which goes from false to
 * true once and then stops further waits and signals.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/DetachedProcess.h"
#include "platform/linux/SpawnSignals.h"

extern char** environ;

namespace platform {

namespace {

class PosixChild final : public SpawnedProcess {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}
    pid_t pid() const override { return pid_; }

    // Polling also reaps: the call that first finds the child ended collects it, and later calls
    // answer from reaped_ without a system call.
    bool isRunning() override {
        std::lock_guard lock(mutex_);
        if (reaped_) return false;
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        // Reaped elsewhere (ECHILD) counts as gone too.
        if (got == pid_ || (got < 0 && errno == ECHILD)) reaped_ = true;
        return !reaped_;
    }

    void kill(int signal) override {
        std::lock_guard lock(mutex_);
        // Never signal a pid that may already belong to someone else.
        if (!reaped_) ::kill(pid_, signal);
    }

    void wait() override {
        std::lock_guard lock(mutex_);
        while (!reaped_) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, 0);
            // EINTR alone retries; another error means there is no child left to wait for, and
            // looping on it would not end.
            if (got == pid_ || (got < 0 && errno != EINTR)) reaped_ = true;
        }
    }

private:
    // Makes the check of reaped_ and the signal that follows one step, so another thread cannot
    // reap the child in between.
    std::mutex mutex_;
    pid_t pid_;
    bool reaped_ = false;
};

}  // namespace

std::shared_ptr<SpawnedProcess> PosixProcessSpawner::spawn(const SpawnRequest& request, std::string* error) {
    auto fail = [&](int code) -> std::shared_ptr<SpawnedProcess> {
        if (error) *error = std::strerror(code);
        return nullptr;
    };
    if (request.arguments.empty()) return fail(EINVAL);
    std::vector<std::string> args = request.arguments;
    args[0] = tools_.resolve(args[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A negative descriptor means the output is discarded. The actions run in the order added, so
    // these duplications must come before the close of everything from 3 up, which takes the
    // caller's descriptors too.
    if (request.standardOutput >= 0) {
        posix_spawn_file_actions_adddup2(&actions, request.standardOutput, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (request.standardError >= 0) {
        posix_spawn_file_actions_adddup2(&actions, request.standardError, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // A child that outlives us must not keep our sockets and files open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    linux_spawn::resetChildSignals(attr);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must already be a usable path. It returns the
    // error code itself rather than setting errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(rc);
    // Where tracing is restricted to descendants, a sampler of its own parent needs leave.
    if (request.mayTraceParent) ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
    return std::make_shared<PosixChild>(pid);
}

}  // namespace platform
