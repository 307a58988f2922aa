#pragma once

#include <cstdlib>
#include <string>

// For a child process that is the built app: the desktop's shared data and settings folders
// (icon themes, menu entries, autostart entries) are its home's own, which the test lays out, so
// nothing an installed copy of the app or the developer's desktop put on the machine is read.
// Called in the child before the test's own environment, which may name others.
inline void useOwnDesktopData(const std::string& home) {
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (home + "/.local/system-share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home + "/.local/system-config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
}
