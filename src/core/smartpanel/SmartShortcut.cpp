/*
 * Decides when a shortcut needs confirming, builds its display text and converts it to and from
 * JSON. Reading checks the fields first and fills the item last, so a failure gives no item
 * instead of a half-filled one. The stored destructive mark and the computed answer are separate:
 * JSON carries only the mark, while the key combination is judged afresh on each question.
 */
#include "core/smartpanel/SmartShortcut.h"

#include <array>

#include "core/protocol/ShortcutKeyCatalog.h"
#include "platform/JsonCoding.h"
#include "platform/JsonWriter.h"

namespace {

// Delete and Forward Delete; and Q. Fixed branches rather than sets: two and one members.
constexpr std::array<uint16_t, 2> kDeleteKeyCodes{51, 117};
constexpr std::array<uint16_t, 1> kQuitKeyCodes{12};

template <size_t N>
constexpr bool holds(const std::array<uint16_t, N>& codes, uint16_t code) {
    for (uint16_t c : codes) {
        if (c == code) return true;
    }
    return false;
}

}  // namespace

// Only Command is tested, so extra modifiers do not lift the rule: key 12 with Control and Command
// gives true even when the item's own mark is false.
bool SmartShortcut::isDestructive() const {
    if (destructive) return true;
    const bool command = modifiers.contains(ShortcutModifiers::command);
    if (command && holds(kDeleteKeyCodes, keyCode)) return true;
    if (command && holds(kQuitKeyCodes, keyCode)) return true;
    return false;
}

std::string SmartShortcut::comboText() const {
    std::string text = modifiers.symbolText();
    text += ShortcutKeyCatalog::label(keyCode);
    return text;
}

// Each tile has exactly one key besides its modifiers: Shift and Command with a letter give 1 + 2
// = 3.
int SmartShortcut::keyCount() const { return 1 + modifiers.modifierCount(); }

const std::vector<SmartShortcut>& SmartShortcut::ultraFrequentItems() {
    static const std::vector<SmartShortcut> items = [] {
        const ShortcutModifiers cmd = ShortcutModifiers::command;
        return std::vector<SmartShortcut>{
            {"u.copy", "复制", "doc.on.doc", 8, cmd},
            {"u.paste", "粘贴", "doc.on.clipboard", 9, cmd},
            {"u.undo", "撤销", "arrow.uturn.backward", 6, cmd},
            {"u.find", "查找", "magnifyingglass", 3, cmd},
            {"u.save", "保存", "square.and.arrow.down", 1, cmd},
        };
    }();
    return items;
}

nlohmann::ordered_json SmartShortcut::toJSON() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = id;
    object["title"] = title;
    object["symbol"] = symbol;
    object["keyCode"] = keyCode;
    object["modifiers"] = modifiers.rawValue();
    // Writes the item's own mark, not the result of isDestructive(). Key 51 with Command and no
    // mark is stored as false and still asks for confirmation after reading.
    object["destructive"] = destructive;
    // The key is left out when there is no payload; fromJSON treats a missing key and null alike.
    if (payload) object["payload"] = payload->toJSON();
    return object;
}

std::optional<SmartShortcut> SmartShortcut::fromJSON(const nlohmann::json& value) {
    namespace pj = platform::json;
    if (!value.is_object()) return std::nullopt;
    SmartShortcut item;
    auto id = pj::string(value, "id");
    auto title = pj::string(value, "title");
    auto symbol = pj::string(value, "symbol");
    const auto keyCode = pj::integer<uint16_t>(value, "keyCode");
    if (!id || !title || !symbol || !keyCode) return std::nullopt;
    const auto modifiersValue = value.find("modifiers");
    if (modifiersValue == value.end()) return std::nullopt;
    const auto modifiers = ShortcutModifiers::fromJSON(*modifiersValue);
    if (!modifiers) return std::nullopt;

    const auto destructiveValue = value.find("destructive");
    // A stored false is taken as it is. The built-in flag is looked up only when the key is
    // missing or null.
    if (destructiveValue != value.end() && !destructiveValue->is_null()) {
        if (!destructiveValue->is_boolean()) return std::nullopt;
        item.destructive = destructiveValue->get<bool>();
    } else {
        item.destructive = builtinDestructive(*id).value_or(false);
    }

    const auto payloadValue = value.find("payload");
    if (payloadValue != value.end() && !payloadValue->is_null()) {
        auto payload = ModulePayload::fromJSON(*payloadValue);
        if (!payload) return std::nullopt;
        item.payload = std::move(*payload);
    }

    // The moves come last because the lookup of the built-in flag above still reads the id; moved
    // earlier, it would search with an emptied string.
    item.id = std::move(*id);
    item.title = std::move(*title);
    item.symbol = std::move(*symbol);
    item.keyCode = *keyCode;
    item.modifiers = *modifiers;
    return item;
}

std::optional<std::string> SmartShortcut::jsonText() const { return platform::json::encode(toJSON()); }

std::optional<SmartShortcut> SmartShortcut::fromJSONText(std::string_view text) {
    return platform::json::readRecord<SmartShortcut>(text);
}
