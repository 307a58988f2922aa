#pragma once

#include <dirent.h>

#include <cstddef>

// How many file descriptors this process has open now.
inline size_t openDescriptorCount() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}
