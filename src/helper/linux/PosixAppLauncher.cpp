#include "helper/linux/PosixAppLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvix {

namespace {

// Everything past the standard streams closes at exec; the report pipe stays usable until then.
void markDescriptorsCloseOnExec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    struct rlimit limit {};
    int highest = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        highest = static_cast<int>(limit.rlim_cur < 65536 ? limit.rlim_cur : 65536);
    }
    for (int fd = 3; fd < highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void reportAndExit(int reportFd, int error) {
    ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

LaunchOutcome PosixAppLauncher::run(const std::vector<std::string>& argv, bool detached) {
    LaunchOutcome outcome;
    if (argv.empty() || argv.front().empty()) {
        outcome.error = "empty launch command";
        return outcome;
    }
    // Everything the child touches is prepared before fork: after it only async-signal-safe
    // calls are allowed, since other threads may hold locks.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        outcome.error = std::strerror(error);
        return outcome;
    }
    if (child == 0) {
        ::close(report[0]);
        if (detached) {
            // The app gets a session of its own and is adopted by the system, so it neither
            // dies with the helper nor stays its child.
            ::setsid();
            const pid_t app = ::fork();
            if (app < 0) reportAndExit(report[1], errno);
            if (app > 0) ::_exit(0);
        }
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        ::sigaction(SIGPIPE, &defaults, nullptr);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            if (devNull > 2) ::close(devNull);
        }
        markDescriptorsCloseOnExec();
        ::execvp(args[0], args.data());
        reportAndExit(report[1], errno);
    }
    ::close(report[1]);
    int execError = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof execError)) {
        outcome.error = std::strerror(execError);
        return outcome;
    }
    outcome.started = true;
    if (WIFEXITED(status)) {
        outcome.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.exitStatus = 128 + WTERMSIG(status);
    }
    return outcome;
}

}  // namespace corvix
