/*
 * Runs a child to its end, feeding its input and collecting its output under one time limit. run()
 * opens three pipes, spawns the child in its own process group, and then polls the pipes from the
 * calling thread until both outputs close or a deadline passes. After that it closes its ends and
 * reaps the child, killing the group if time ran out. The child must be reaped exactly once, and
 * no signal may be sent to its group after that.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/ChildProcess.h"
#include "platform/Files.h"
#include "platform/linux/SpawnSignals.h"

extern char** environ;

namespace platform {

namespace {

// Descriptor pair in which -1 means closed or handed on, so closeBoth() can be called again, or on
// a pipe that never opened. There is no destructor; run() closes the ends itself.
struct Pipe {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs. A stray copy of a write end would hold
    // back the end of file that run() waits for.
    bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
    void closeBoth() {
        for (int& fd : fds) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
};

// Builds the child's environment as ours with the entries of extra on top. An inherited variable
// that extra also names is skipped, so the child sees one value for it and not two.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
        out.push_back(std::move(entry));
    }
    for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
    return out;
}

// Holds SIGPIPE off the calling thread while it feeds a child, so a child that exits without
// reading its input breaks the pipe with EPIPE instead of killing whatever process runs us.
// A SIGPIPE raised by our own write is taken back before the old mask returns; one that was
// already pending for the caller is left alone.
class SigpipeHold {
public:
    SigpipeHold() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        // Blocking comes before the look at pending signals, so a SIGPIPE arriving in between
        // stays pending and is seen.
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHold() {
        if (broke_ && !alreadyPending_) {
            // The zero time-out makes this a poll: it takes the pending SIGPIPE if there is one
            // and returns at once if there is none.
            const timespec now{};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

    void noteBrokenPipe() { broke_ = true; }

private:
    sigset_t pipe_;
    sigset_t saved_;
    bool alreadyPending_ = false;
    bool broke_ = false;
};

}  // namespace

ProcessResult PosixProcessRunner::run(const ProcessRequest& request) {
    ProcessResult result;
    if (request.arguments.empty()) return result;

    std::vector<std::string> args = request.arguments;
    args[0] = tools_.resolve(args[0]);
    // The pointers in argv and envp point into args and env, so neither vector may be changed
    // before the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = mergedEnvironment(request.environment);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    Pipe in, out, err;
    // A failure here returns before launched is set and leaves launchError untouched.
    if (!in.open() || !out.open() || !err.open()) {
        in.closeBoth();
        out.closeBoth();
        err.closeBoth();
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps descriptors 0, 1 and 2 while the
    // original pipe ends close on exec.
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    // When merged, nobody holds the write end of err once we close ours, so its first read is an
    // end of file and standardError stays empty.
    posix_spawn_file_actions_adddup2(&actions, request.mergeOutput ? out.fds[1] : err.fds[1], 2);
    if (!request.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a time-out kills whatever the child started too.
    posix_spawnattr_setpgroup(&attr, 0);
    linux_spawn::resetChildSignals(attr, POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in.fds[0]);
    ::close(out.fds[1]);
    ::close(err.fds[1]);
    // Our copies of the child's ends had to go, or the outputs would not reach end of file while
    // we held a write end. The -1 keeps closeBoth() from closing them twice.
    in.fds[0] = out.fds[1] = err.fds[1] = -1;
    if (rc != 0) {
        in.closeBoth();
        out.closeBoth();
        err.closeBoth();
        result.launchError = std::strerror(rc);
        return result;
    }
    result.launched = true;

    // Feed standard input and drain both outputs together so that no pipe fills up.
    std::string input = request.standardInput.value_or("");
    size_t inputOffset = 0;
    int inFd = in.fds[1];
    in.fds[1] = -1;
    // With no input the pipe is closed at once, so a child that reads sees end of file. Otherwise
    // the write end is made non-blocking, because a write stuck on a full pipe would stop the
    // draining.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, ::fcntl(inFd, F_GETFL) | O_NONBLOCK);
    }
    int outFd = out.fds[0], errFd = err.fds[0];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(request.timeoutSeconds));
    char buf[65536];
    std::optional<SigpipeHold> sigpipeHold;
    if (inFd >= 0) sigpipeHold.emplace();
    // Something the child started may keep the output pipes open after the child has exited. With
    // this set, the loop watches for the exit and then waits only the given time for more output.
    const bool watchExit = request.outputWaitAfterExitSeconds.has_value();
    bool reaped = false;
    int status = 0;
    std::optional<std::chrono::steady_clock::time_point> outputDeadline;
    // A limit of 0 means no limit. Past the limit, bytes are still read but dropped, so the child
    // does not block on a full pipe: with a limit of 4096 and 4000 bytes held, a read of 200 adds
    // 96.
    auto keep = [&](std::string& sink, const char* data, size_t size) {
        if (request.outputLimit == 0) {
            sink.append(data, size);
        } else if (sink.size() < request.outputLimit) {
            sink.append(data, std::min(size, request.outputLimit - sink.size()));
        }
    };
    while (outFd >= 0 || errFd >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (outputDeadline && now >= *outputDeadline) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Once the child is reaped the overall time-out no longer applies; outputDeadline alone
        // ends the wait.
        if (left.count() <= 0 && !reaped) {
            result.timedOut = true;
            break;
        }
        if (outputDeadline) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(*outputDeadline - now);
        } else if (watchExit) {
            // The exit of the child does not wake poll(), so the wait is cut to 50 ms to let the
            // waitpid() below look again.
            left = std::min(left, std::chrono::milliseconds(50));
        }
        pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        // Closed descriptors are left out of the array, and an index of -1 tells the code below to
        // skip them.
        if (outFd >= 0) fds[outIdx = n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[errIdx = n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[inIdx = n++] = {inFd, POLLOUT, 0};
        const int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        auto drain = [&](int idx, int& fd, std::string& sink) {
            // POLLHUP and POLLERR are read too: a hang-up can still have data before it, and the
            // read that returns 0 is what closes the descriptor.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                keep(sink, buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fd);
                fd = -1;
            }
        };
        drain(outIdx, outFd, result.standardOutput);
        drain(errIdx, errFd, result.standardError);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::write(inFd, input.data() + inputOffset, input.size() - inputOffset);
            if (put > 0) inputOffset += static_cast<size_t>(put);
            // The child closed its input (EPIPE) or the pipe failed: the feed is over either way.
            if (put < 0 && errno == EPIPE) sigpipeHold->noteBrokenPipe();
            // Marking all input as written makes the next test close the pipe. EAGAIN and EINTR
            // keep the offset, so the same bytes are tried again.
            if (put < 0 && errno != EAGAIN && errno != EINTR) inputOffset = input.size();
            if (inputOffset >= input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        if (watchExit && !reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            outputDeadline = std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(*request.outputWaitAfterExitSeconds));
        }
    }
    if (inFd >= 0) ::close(inFd);
    // Restores the signal mask as soon as feeding is over, before the wait for the child's exit.
    sigpipeHold.reset();
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);

    // Ends the whole group: politely first when asked, then by SIGKILL while the child is
    // still unreaped, so its process-group ID cannot have been handed to anyone else.
    auto stopGroup = [&] {
        if (request.terminateGraceSeconds) {
            ::kill(-pid, SIGTERM);
            const auto graceEnd =
                std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(*request.terminateGraceSeconds));
            while (std::chrono::steady_clock::now() < graceEnd) {
                siginfo_t info{};
                // WNOWAIT sees the exit without collecting it, so the process ID stays taken until
                // the SIGKILL below. info starts zeroed, so si_pid matches only when the child has
                // really exited.
                if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid) {
                    break;
                }
                ::usleep(5000);
            }
        }
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    if (reaped) {
        // Exited; whatever it left behind keeps running, as it would from a terminal.
    } else if (result.timedOut) {
        stopGroup();
    } else {
        // Outputs closed; the child may still be running with them closed. Give it the rest of
        // the time-out, then stop it.
        while (true) {
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            if (w < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                stopGroup();
                break;
            }
            ::usleep(2000);
        }
    }
    // A child that exits with 3 sets exitCode to 3; one ended by SIGKILL sets termSignal to 9 and
    // leaves exitCode as it was.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
    return result;
}

}  // namespace platform
