/*
 * Converts the list of app slots to JSON text and back. Both directions sanitize the list and then
 * cut it to eight entries, so text that holds hidden or surplus identifiers is also cleaned when
 * it is read.
 */
#include "touchbar/wire/TouchBarSlotStore.h"

#include "platform/JsonCoding.h"
#include "platform/JsonWriter.h"
#include "platform/UnicodeText.h"

namespace {

std::vector<std::string> firstSlots(std::vector<std::string> ids) {
    if (ids.size() > TouchBarSlotStore::maxSlots) ids.resize(TouchBarSlotStore::maxSlots);
    return ids;
}

}  // namespace

const std::set<std::string>& TouchBarSlotPolicy::hiddenBundleIDs() {
    static const std::set<std::string> ids{"com.apple.apps.launcher", "com.apple.launchpad.launcher"};
    return ids;
}

bool TouchBarSlotPolicy::isHidden(std::string_view bundleID) {
    // The set is in lower case, so the identifier must be lowered before the lookup;
    // "com.apple.Launchpad.Launcher" is hidden too.
    return hiddenBundleIDs().count(platform::lowercased(bundleID)) != 0;
}

std::vector<std::string> TouchBarSlotPolicy::sanitize(const std::vector<std::string>& bundleIDs) {
    std::vector<std::string> kept;
    for (const std::string& id : bundleIDs) {
        if (!id.empty() && !isHidden(id)) kept.push_back(id);
    }
    return kept;
}

std::string TouchBarSlotStore::encode(const std::vector<std::string>& bundleIDs) {
    // Sanitizing comes first so that dropped entries use up no slot: of ten identifiers with two
    // hidden, the other eight are all kept.
    std::vector<std::string> slots = firstSlots(TouchBarSlotPolicy::sanitize(bundleIDs));
    return platform::json::encode(platform::json::Json(slots)).value_or(std::string());
}

std::vector<std::string> TouchBarSlotStore::decode(std::string_view text) {
    if (text.empty()) return {};
    auto value = platform::json::parse(text);
    auto ids = value ? platform::json::strings(*value) : std::nullopt;
    if (!ids) return {};
    return firstSlots(TouchBarSlotPolicy::sanitize(*ids));
}
