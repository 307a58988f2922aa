/*
 * Handles child processes by pid for the test servers: a bounded wait for the display number on a
 * pipe, and a stop that goes from SIGTERM to SIGKILL. waitpid only knows children of the calling
 * process, so each pid must be one of those. When readDisplayNumber itself reaps a server, it
 * zeroes the caller's pid, and a later stop then leaves that number alone.
 */
#include "support/XServerProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace lumaro::test::xserver {

using Clock = std::chrono::steady_clock;

bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

void stop(pid_t pid) {
    // kill would take 0 as the caller's own process group and a negative pid as a wider target.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string readDisplayNumber(int fd, pid_t& pid, std::chrono::seconds timeout) {
    std::string number;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd waitFor{fd, POLLIN, 0};
        // The short poll gives the loop a chance to notice a dead server every 100 ms.
        const int ready = poll(&waitFor, 1, 100);
        if (ready > 0) {
            char buffer[32];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            number.append(buffer, static_cast<size_t>(got));
            if (number.find('\n') != std::string::npos) break;
        } else if (exited(pid)) {
            pid = 0;
            break;
        }
    }
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    return number;
}

}  // namespace lumaro::test::xserver
