#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

// What the X servers the tests start share: waiting for the display number a server writes to
// its -displayfd pipe, and stopping it (or its window manager) by pid.
namespace lumaro::test::xserver {

// True once `pid` has exited (and is reaped).
bool exited(pid_t pid);

// SIGTERM, up to 5 s to go, then SIGKILL; always reaped. A pid of 0 or less does nothing.
void stop(pid_t pid);

// The number the server writes to `fd` once it listens, trimmed; empty when it wrote none
// within `timeout` or exited first (then `pid` becomes 0, as there is nothing left to stop).
std::string readDisplayNumber(int fd, pid_t& pid, std::chrono::seconds timeout);

}  // namespace lumaro::test::xserver
