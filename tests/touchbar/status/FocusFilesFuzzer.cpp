// Feeds arbitrary text to the readers of the two focus files and to the mode-line reader. The
// three assertion readers must agree with each other, and a line that reads as a mode must
// read back as the same mode after it is written again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "touchbar/status/FocusModes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto dnd = DoNotDisturbAssertions::isDoNotDisturbActive(text);
    const auto active = DoNotDisturbAssertions::activeModeIdentifiers(text);
    const auto others = DoNotDisturbAssertions::otherActiveModeIdentifiers(text);
    if (dnd.has_value() != active.has_value()) std::abort();
    if (active) {
        const bool listed = std::find(active->begin(), active->end(),
                                      DoNotDisturbAssertions::doNotDisturbModeIdentifier) != active->end();
        if (listed != *dnd) std::abort();
        for (const auto& id : others) {
            if (id.empty() || std::find(active->begin(), active->end(), id) == active->end()) std::abort();
        }
    } else if (!others.empty()) {
        std::abort();
    }

    for (const auto& mode : FocusModeCatalog::decode(text)) {
        if (mode.name.empty()) std::abort();
    }

    if (const auto mode = FocusModeCatalog::decodeLine(text)) {
        if (FocusModeCatalog::decodeLine(FocusModeCatalog::encodeLine(*mode)) != mode) std::abort();
    }
    return 0;
}
