#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// The tablet's app slots on the strip, held as bundle identifiers. Part of the model both sides
// share; the Mac only carries it.
struct TouchBarSlotPolicy {
    // Launcher entries that never get a slot, in lower case.
    static const std::set<std::string>& hiddenBundleIDs();
    // Compared after Unicode lower-casing.
    static bool isHidden(std::string_view bundleID);
    // Drops empty and hidden entries; keeps order, repeats and everything else.
    static std::vector<std::string> sanitize(const std::vector<std::string>& bundleIDs);
};

struct TouchBarSlotStore {
    static constexpr size_t maxSlots = 8;

    static bool isHidden(std::string_view bundleID) { return TouchBarSlotPolicy::isHidden(bundleID); }
    // A JSON array of the first `maxSlots` sanitized entries; empty text when it cannot be written.
    static std::string encode(const std::vector<std::string>& bundleIDs);
    // Anything but a JSON array of strings gives no slots.
    static std::vector<std::string> decode(std::string_view text);
};
