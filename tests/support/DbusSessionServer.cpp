/*
 * Starts helper processes for tests and talks to them over pipes, with one shared routine that
 * stops and reaps them. The bus constructor makes a folder, forks the daemon and reads its address
 * from a pipe; a failed step leaves a text in problem_ and no address. The child class keeps both
 * pipe ends open, so lines go in through writeLine and come back through readLine, on which
 * waitFor is built. In both classes a pid_ of -1 means there is nothing to stop.
 */
#include "support/DbusSessionServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

// Sends the signal, polls for about two seconds (100 tries, 20 ms apart), then falls back to
// SIGKILL and a blocking wait. The waitpid calls also reap the child, so no zombie stays behind.
void stopChild(pid_t pid, int signal) {
    // Zero or a negative pid would make kill address a process group or many processes, so a child
    // that was never started must stop here.
    if (pid <= 0) return;
    ::kill(pid, signal);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        ::usleep(20 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Seconds on the steady clock, so a change of the system time cannot stretch or cut a deadline.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

DbusSessionServer::DbusSessionServer() {
    // mkdtemp replaces the X characters inside this string, so dir_ is copied from it only after
    // success. After a failure dir_ stays empty and the destructor removes nothing.
    std::string pattern = "/tmp/lumaro-dbus-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        problem_ = "no temporary folder for dbus-daemon";
        return;
    }
    dir_ = pattern;
    int out[2];
    if (::pipe(out) != 0) {
        problem_ = "no pipe";
        return;
    }
    const std::string listen = "--address=unix:path=" + dir_ + "/bus";
    // The daemon gets the number of the pipe's write end. The descriptor stays open across fork
    // and exec, so the number is still valid there.
    const std::string print = "--print-address=" + std::to_string(out[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::close(out[0]);
        // Standard streams go to /dev/null, which keeps the daemon's output out of the test's; the
        // address has its own descriptor.
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), print.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
        problem_ = "cannot fork dbus-daemon";
        ::close(out[0]);
        return;
    }
    std::string text;
    const double deadline = now() + 10;
    // One read may bring only part of the line, so text is gathered until a newline shows up. Each
    // poll waits at most 100 ms, so the ten-second deadline is checked regularly.
    while (text.find('\n') == std::string::npos && now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        // The parent has closed its own write end, so a daemon that exits early gives end of file
        // here. A failed exec is thus noticed at once and not after ten seconds.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const size_t end = text.find('\n');
    // Without a newline the address may be cut short, and a newline at position 0 means an empty
    // one; both count as failure, and the child is stopped before returning.
    if (end == std::string::npos || end == 0) {
        problem_ = "dbus-daemon printed no address (is it installed?)";
        stopChild(pid_, SIGKILL);
        pid_ = -1;
        return;
    }
    address_ = text.substr(0, end);
}

DbusSessionServer::~DbusSessionServer() {
    // The daemon goes first, so that it is no longer using the folder when the folder is removed.
    // After kill() or a failed start pid_ is -1 and this call does nothing.
    stopChild(pid_, SIGTERM);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

void DbusSessionServer::kill() {
    // Clearing pid_ after the reaping makes isRunning() false and keeps the destructor from
    // signalling a number the system may have given to another process. The address stays
    // readable.
    stopChild(pid_, SIGKILL);
    pid_ = -1;
}

// argv must not be empty, and its first entry must be a path, as execv does not search PATH.
// started() only tells that the fork worked: a program that cannot be executed shows up as a child
// that exits with 127.
TestChildProcess::TestChildProcess(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        std::vector<char*> args;
        // execv wants an array of mutable pointers ended by null. The pointers refer into argv,
        // which outlives the call.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);
}

TestChildProcess::~TestChildProcess() {
    // Closing its input first lets a child that reads until end of file finish by itself before
    // SIGTERM arrives.
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    stopChild(pid_, SIGTERM);
}

void TestChildProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    // The result is dropped on purpose. The constructor ignores SIGPIPE for the whole process, so
    // writing to a child that has gone fails quietly and does not end the test.
    if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
}

std::string TestChildProcess::readLine(double seconds) {
    const double deadline = now() + seconds;
    for (;;) {
        // Buffered text is served before the pipe is read. If one read brings "a\nb\n", this call
        // returns "a" and the next one returns "b" without polling.
        if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            seen_.push_back(line);
            return line;
        }
        const double left = deadline - now();
        if (left <= 0 || out_ < 0) return {};
        pollfd fd{out_, POLLIN, 0};
        // The added millisecond keeps the timeout above zero: with 0.0004 s left the cast gives 0,
        // and poll would return at once and spin. A timeout or an interrupted poll goes round
        // again to check the deadline.
        if (::poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buf[1024];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return {};
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

bool TestChildProcess::waitFor(const std::string& wanted, double seconds) {
    const double deadline = now() + seconds;
    while (now() < deadline) {
        // Each line gets only the time that is left, so many unwanted lines cannot extend the
        // total. Lines that don't match are consumed but stay in seen_.
        if (readLine(deadline - now()) == wanted) return true;
    }
    return false;
}
