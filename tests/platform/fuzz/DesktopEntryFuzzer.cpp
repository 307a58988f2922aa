#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/DesktopEntry.h"

// Desktop entries are files any program can drop into an application folder: read one, split
// its Exec and look up its localized name, whatever it holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto entry = platform::DesktopEntry::parse(text)) {
        (void)entry->isShownApplication();
        (void)entry->localized("Name", platform::desktopLocaleCandidates("de_DE.UTF-8@euro"));
        if (const auto args = entry->execArguments()) {
            if (args->empty() || args->front().empty()) __builtin_trap();
        }
    }
    (void)platform::DesktopEntry::splitExec(text);
    (void)platform::desktopLocaleCandidates(text);
    return 0;
}
