#pragma once

#include <malloc.h>

// glibc's view of the process's heap (meaningless under a sanitizer's allocator).
struct HeapView {
    double inUseMiB = 0;     // handed out by malloc
    double freeHeldMiB = 0;  // free, but kept in the arenas
    double mappedMiB = 0;    // in chunks of their own mapping
};

inline HeapView heapView() {
    const struct mallinfo2 info = ::mallinfo2();
    const double mib = 1024.0 * 1024.0;
    return {static_cast<double>(info.uordblks + info.hblkhd) / mib, static_cast<double>(info.fordblks) / mib,
            static_cast<double>(info.hblkhd) / mib};
}
