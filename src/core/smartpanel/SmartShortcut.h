#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/ShortcutModifiers.h"
#include "core/smartpanel/ModulePayload.h"

// One tile of the tablet's smart panel: a key combination (or a module action) with its title
// and symbol. Every list of the panel model is a list of these, identified by `id`
// ("g.selectAll", "f.trash").
struct SmartShortcut {
    SmartShortcut() = default;
    SmartShortcut(std::string id, std::string title, std::string symbol, uint16_t keyCode, ShortcutModifiers modifiers,
                  bool destructive = false, std::optional<ModulePayload> payload = std::nullopt)
        : id(std::move(id)),
          title(std::move(title)),
          symbol(std::move(symbol)),
          keyCode(keyCode),
          modifiers(modifiers),
          destructive(destructive),
          payload(std::move(payload)) {}

    std::string id;
    // Shown as stored, in Chinese; never looked up.
    std::string title;
    // A system symbol name ("doc.on.doc").
    std::string symbol;
    uint16_t keyCode = 0;
    ShortcutModifiers modifiers;
    // The item's own mark that it needs the confirm step.
    bool destructive = false;
    std::optional<ModulePayload> payload;

    // Whether running it needs the confirm step: its own mark, or Delete, Forward Delete or Q
    // held with Command whatever else is held.
    bool isDestructive() const;
    // The modifier glyphs followed by the key's label ("⇧⌘N", "fn Delete").
    std::string comboText() const;
    // The key plus one for each named modifier held, 1 to 6.
    int keyCount() const;

    // Copy, paste, undo, find and save with Command.
    static const std::vector<SmartShortcut>& ultraFrequentItems();

    // The keys in field order; "destructive" always, "payload" only when there is one.
    nlohmann::ordered_json toJSON() const;
    // Nothing when a required key is missing, any value has the wrong type, "keyCode" is not a
    // 16-bit or "modifiers" not a 32-bit unsigned number, or the payload does not read. A
    // missing or null "destructive" takes the flag of the built-in item with the same id, so
    // items stored before the key existed keep asking for confirmation.
    static std::optional<SmartShortcut> fromJSON(const nlohmann::json& value);
    std::optional<std::string> jsonText() const;
    static std::optional<SmartShortcut> fromJSONText(std::string_view text);

    bool operator==(const SmartShortcut&) const = default;

private:
    // The destructive mark of the built-in item of `id` (profile defaults first, later lists
    // winning, then the catalogue and then the app sets for ids they lack); nothing for an id
    // no built-in list has.
    static std::optional<bool> builtinDestructive(std::string_view id);
};

namespace SmartPanelLimits {

inline constexpr int defaultItemCount = 6;
inline constexpr int minKeysPerShortcut = 1;
inline constexpr int maxKeysPerShortcut = 4;

constexpr bool isValidKeyCount(int count) { return count >= minKeysPerShortcut && count <= maxKeysPerShortcut; }

}  // namespace SmartPanelLimits
