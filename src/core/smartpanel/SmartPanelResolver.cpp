/*
 * Runs a chain of lookups that returns at its first hit, so their order alone settles a conflict
 * between identifier, name and document kind. The tables of whole texts become hash maps on first
 * use and are kept for later calls; prefixes and keywords are scanned in table order. The app
 * resolver is asked only when nothing here matches and the document kind is known.
 */
#include "core/smartpanel/SmartPanelResolver.h"

#include <string>
#include <unordered_map>

#include "core/smartpanel/SmartAppResolver.h"
#include "core/smartpanel/SmartPanelResolverTables.h"
#include "platform/UnicodeText.h"

namespace {

using Map = std::unordered_map<std::string_view, SmartPanelProfile>;

template <size_t N>
Map mapOf(const SmartPanelResolver::tables::ProfileRow (&rows)[N]) {
    // The keys are views into string literals, which last as long as the program, so no text is
    // copied. For a repeated text, emplace keeps the first row.
    Map map;
    map.reserve(N);
    for (const auto& row : rows) map.emplace(row.text, row.profile);
    return map;
}

const Map& exactMap() {
    static const Map map = mapOf(SmartPanelResolver::tables::exact);
    return map;
}

const Map& displayNameMap() {
    static const Map map = mapOf(SmartPanelResolver::tables::displayNameExact);
    return map;
}

}  // namespace

SmartPanelProfile SmartPanelResolver::profile(FrontmostDocumentKind documentKind) {
    switch (documentKind) {
        case FrontmostDocumentKind::sheet:
            return SmartPanelProfile::sheet;
        case FrontmostDocumentKind::slide:
            return SmartPanelProfile::slideShow;
        case FrontmostDocumentKind::unknown:
        case FrontmostDocumentKind::text:
            break;
    }
    return SmartPanelProfile::text;
}

SmartPanelProfile SmartPanelResolver::profile(std::string_view bundleID, std::string_view displayName,
                                              FrontmostDocumentKind documentKind) {
    const std::string identifier = platform::lowercased(bundleID);
    // Must come before the whole identifiers, because here the open document decides, not the app:
    // kind sheet gives the sheet profile, unknown gives text.
    if (identifier.starts_with(SmartAppResolver::wpsBundlePrefix)) return profile(documentKind);
    if (const auto it = exactMap().find(identifier); it != exactMap().end()) return it->second;
    for (const auto& row : tables::prefixes) {
        if (identifier.starts_with(row.text)) return row.profile;
    }

    // Unlike the app resolver, nothing is trimmed: a name of one blank is a name.
    const std::string name = platform::lowercased(displayName);
    if (!name.empty()) {
        if (const auto it = displayNameMap().find(name); it != displayNameMap().end()) {
            return it->second;
        }
        for (const auto& group : tables::keywordGroups) {
            for (std::string_view keyword : group.keywords) {
                if (name.find(keyword) != std::string::npos) return group.profile;
            }
        }
    }

    // Stops before the app resolver, so an unmatched app without a known document kind gets the
    // general panel.
    if (documentKind == FrontmostDocumentKind::unknown) return SmartPanelProfile::general;
    // The app resolver gets the texts as they came; it lower-cases and trims in its own way.
    const auto key = SmartAppResolver::appKey(bundleID, displayName, documentKind);
    return key ? key->profile(documentKind) : SmartPanelProfile::general;
}
