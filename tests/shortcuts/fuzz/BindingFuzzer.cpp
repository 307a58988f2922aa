#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shortcuts/HotkeyCenter.h"
#include "shortcuts/WPSDocumentProbe.h"

// The tablet's binding texts into the parser, and other apps' window titles into the office
// probe's classifier: never more than the four modifiers, only keys of the table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto binding = parseBinding(text)) {
        if ((binding->modifiers & ~uint64_t{0x1E0000}) != 0 || binding->keyCode > 46) std::abort();
    }
    (void)WPSDocumentProbe::kindFromText(text);
    return 0;
}
