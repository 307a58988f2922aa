#pragma once

#include <unistd.h>

#include <cstdio>

namespace lumaro::test {

// This process's resident set, in bytes, from /proc; 0 where it cannot be read.
inline double residentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const bool read = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
    std::fclose(f);
    return read ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) : 0;
}

inline double residentMiB() { return residentBytes() / (1024.0 * 1024.0); }

// This process's address space (VmSize), in MiB; 0 where it cannot be read.
inline double addressSpaceMiB() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0;
    const bool read = std::fscanf(f, "%ld", &pages) == 1;
    std::fclose(f);
    return read ? static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

}  // namespace lumaro::test
