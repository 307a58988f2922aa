// Any bytes another X client offers as a uri-list: only absolute local paths without NUL come
// out, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/x11/X11Pasteboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    for (const auto& path : platform::x11::filePathsFromURIList(list)) {
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
