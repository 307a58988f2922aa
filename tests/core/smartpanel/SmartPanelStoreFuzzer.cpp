// Feeds arbitrary text to the panel store's readers and to the record reader. Whatever reads
// must write and read back to an equal value, and the two store readers must agree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/smartpanel/SmartPanelStore.h"
#include "core/smartpanel/SmartShortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto strict = SmartPanelStore::tryDecode(text);
    const auto lenient = SmartPanelStore::decode(text);
    if (strict ? !(lenient == *strict) : !lenient.empty()) std::abort();
    if (strict) {
        const std::string written = SmartPanelStore::encode(*strict);
        if (written.empty()) std::abort();
        const auto again = SmartPanelStore::tryDecode(written);
        if (!again || !(*again == *strict)) std::abort();
        if (SmartPanelStore::encode(*again) != written) std::abort();
    }

    if (const auto item = SmartShortcut::fromJSONText(text)) {
        const auto written = item->jsonText();
        if (!written) std::abort();
        const auto again = SmartShortcut::fromJSONText(*written);
        if (!again || !(*again == *item)) std::abort();
    }
    return 0;
}
