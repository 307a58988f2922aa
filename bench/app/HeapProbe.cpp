// Preloaded into the built app by the app benchmarks, to read its live heap from outside: a
// thread that answers each byte written to the FIFO "$LUMARO_HEAP_PROBE.ask" with one line on
// "$LUMARO_HEAP_PROBE.tell": glibc's bytes in use (small chunks and mapped ones) and bytes free
// in its arenas; the byte 't' first hands the free pages back (malloc_trim), to tell what of
// the resident memory is only free pages kept. The app's own code is not touched; its children
// do not inherit the preload.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void answer(const std::string& base) {
    const int ask = ::open((base + ".ask").c_str(), O_RDONLY | O_CLOEXEC);
    const int tell = ::open((base + ".tell").c_str(), O_WRONLY | O_CLOEXEC);
    if (ask < 0 || tell < 0) return;
    char byte = 0;
    while (::read(ask, &byte, 1) == 1) {
        if (byte == 't') ::malloc_trim(0);
        const struct mallinfo2 info = ::mallinfo2();
        char line[96];
        const int n = std::snprintf(line, sizeof line, "%zu %zu\n", info.uordblks + info.hblkhd, info.fordblks);
        if (n <= 0 || ::write(tell, line, static_cast<size_t>(n)) != n) return;
    }
}

__attribute__((constructor)) void startProbe() {
    const char* base = std::getenv("LUMARO_HEAP_PROBE");
    ::unsetenv("LD_PRELOAD");
    if (!base || !*base) return;
    std::thread(answer, std::string(base)).detach();
    ::unsetenv("LUMARO_HEAP_PROBE");
}

}  // namespace
