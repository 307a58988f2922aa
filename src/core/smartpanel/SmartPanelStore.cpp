/*
 * Converts the panel map to JSON text and back, reads and writes single panels in it, and updates
 * an old general list. The map is passed in on each call and nothing is kept here. Whether a key
 * exists carries meaning: its presence, not its content, separates a user's panel from the
 * defaults.
 */
#include "core/smartpanel/SmartPanelStore.h"

#include <unordered_set>

#include "platform/JsonCoding.h"
#include "platform/JsonWriter.h"

namespace SmartPanelStore {

std::string encode(const Panels& panels) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, list] : panels) {
        // Created as an array because a default JSON value is null: an emptied panel is then
        // written as an empty array, which passes the array check in tryDecode and stays empty
        // after reading.
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const SmartShortcut& item : list) array.push_back(item.toJSON());
        object[key] = std::move(array);
    }
    return platform::json::encode(object).value_or(std::string());
}

std::optional<Panels> tryDecode(std::string_view text) {
    if (text.empty()) return Panels{};
    const auto object = platform::json::parseObject(text);
    if (!object) return std::nullopt;
    Panels panels;
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (!it.value().is_array()) return std::nullopt;
        std::vector<SmartShortcut> list;
        list.reserve(it.value().size());
        for (const auto& element : it.value()) {
            auto item = SmartShortcut::fromJSON(element);
            if (!item) return std::nullopt;
            list.push_back(std::move(*item));
        }
        panels[it.key()] = std::move(list);
    }
    return panels;
}

Panels decode(std::string_view text) { return tryDecode(text).value_or(Panels{}); }

std::vector<SmartShortcut> items(SmartPanelProfile profile, const Panels& panels) {
    const auto it = panels.find(std::string(profile.rawValue()));
    if (it != panels.end()) return it->second;
    return profile.defaults();
}

void setItems(std::vector<SmartShortcut> items, SmartPanelProfile profile, Panels& panels) {
    // Storing an empty list still creates the entry, so isCustomized turns true and items stops
    // returning the defaults.
    panels[std::string(profile.rawValue())] = std::move(items);
}

bool isCustomized(SmartPanelProfile profile, const Panels& panels) {
    return panels.count(std::string(profile.rawValue())) != 0;
}

std::optional<std::vector<SmartShortcut>> migrateLegacyGeneralPanel(const std::vector<SmartShortcut>& items) {
    const auto& legacy = SmartPanelProfile::legacyGeneralIDs();
    const auto& newer = SmartPanelProfile::v37036GeneralIDs();
    bool hasLegacy = false;
    for (const SmartShortcut& item : items) {
        // One newer id ends the update at once, even if a legacy id was already seen.
        if (newer.count(item.id)) return std::nullopt;
        if (legacy.count(item.id)) hasLegacy = true;
    }
    if (!hasLegacy) return std::nullopt;

    std::vector<SmartShortcut> migrated;
    std::unordered_set<std::string> kept;
    for (const SmartShortcut& item : items) {
        if (legacy.count(item.id)) continue;
        migrated.push_back(item);
        kept.insert(item.id);
    }
    // The user's own version of a default stays in its place: kept X with defaults X, D gives X,
    // D.
    for (const SmartShortcut& item : SmartPanelProfile::generalDefaults()) {
        if (!kept.count(item.id)) migrated.push_back(item);
    }
    return migrated;
}

}  // namespace SmartPanelStore
