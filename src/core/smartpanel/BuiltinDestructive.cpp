// The destructive marks of the built-in items, for stored items written before their JSON
// carried one. Built from the lists in code, never from decoded text, so decoding a record
// cannot come back here while the table is being built.
#include <unordered_map>

#include "core/smartpanel/SmartAppLibrary.h"
#include "core/smartpanel/SmartPanelProfile.h"
#include "core/smartpanel/SmartShortcut.h"
#include "core/smartpanel/SmartShortcutCatalog.h"

std::optional<bool> SmartShortcut::builtinDestructive(std::string_view id) {
    static const std::unordered_map<std::string_view, bool> table = [] {
        std::unordered_map<std::string_view, bool> flags;
        // A profile's own list speaks first, a later profile over an earlier one.
        for (SmartPanelProfile profile : SmartPanelProfile::allCases()) {
            for (const SmartShortcut& item : profile.defaults()) flags[item.id] = item.destructive;
        }
        // The catalogue only fills the ids the profiles lack.
        for (const SmartShortcut& item : SmartShortcutCatalog::all()) {
            flags.try_emplace(item.id, item.destructive);
        }
        // Then the apps' own tiles, so an old stored Finder duplicate still asks first.
        for (const SmartAppLibraryEntry& entry : SmartAppLibrary::apps()) {
            for (const SmartShortcut& item : entry.items) flags.try_emplace(item.id, item.destructive);
        }
        return flags;
    }();
    const auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
}
