#include "platform/HeapArenas.h"

#include <malloc.h>

namespace platform {

void capHeapArenas(int arenas) {
#ifdef M_ARENA_MAX
    // glibc's allocator; a sanitizer's answers with a failure and keeps its own.
    ::mallopt(M_ARENA_MAX, arenas);
#else
    (void)arenas;
#endif
}

}  // namespace platform
