#pragma once

#include <signal.h>
#include <spawn.h>

namespace platform::linux_spawn {

// A child starts with the signals we ignore or handle (SIGPIPE, SIGINT, SIGTERM) back at their
// defaults and nothing blocked, whatever the spawning thread had; `extraFlags` adds the caller's
// own attributes (a process group, say).
inline void resetChildSignals(posix_spawnattr_t& attr, short extraFlags = 0) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags));
}

}  // namespace platform::linux_spawn
