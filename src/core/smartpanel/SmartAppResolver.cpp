/*
 * Finds the key of the front app by trying its bundle identifier first and its display name
 * second. The first match wins: the WPS prefix, an exact identifier, an identifier prefix, an
 * exact name, then a keyword anywhere in the name. The two exact tables become hash maps on first
 * use, while prefixes and keywords are scanned in row order, so an overlapping row placed earlier
 * takes precedence.
 */
#include "core/smartpanel/SmartAppResolver.h"

#include <string>
#include <unordered_map>

#include "core/smartpanel/SmartAppResolverTables.h"
#include "platform/UnicodeText.h"

namespace {

using Map = std::unordered_map<std::string_view, SmartAppKey>;

template <size_t N>
Map mapOf(const SmartAppResolver::tables::AppRow (&rows)[N]) {
    // The map's keys are views, so the rows' text must outlive it. If two rows share a text,
    // emplace keeps the first.
    Map map;
    map.reserve(N);
    for (const auto& row : rows) map.emplace(row.text, row.key);
    return map;
}

const Map& exactMap() {
    static const Map map = mapOf(SmartAppResolver::tables::exact);
    return map;
}

const Map& displayNameMap() {
    static const Map map = mapOf(SmartAppResolver::tables::displayNameExact);
    return map;
}

SmartAppKey wpsKey(FrontmostDocumentKind kind) {
    switch (kind) {
        case FrontmostDocumentKind::text:
            return SmartAppKey::word;
        case FrontmostDocumentKind::sheet:
            return SmartAppKey::excel;
        case FrontmostDocumentKind::slide:
            return SmartAppKey::powerpoint;
        case FrontmostDocumentKind::unknown:
            break;
    }
    return SmartAppKey::wps;
}

}  // namespace

std::optional<SmartAppKey> SmartAppResolver::appKey(std::string_view bundleID, std::string_view displayName,
                                                    FrontmostDocumentKind documentKind) {
    const std::string identifier = platform::lowercased(bundleID);
    // A WPS app is whatever its document is, whatever its name says.
    if (identifier.starts_with(wpsBundlePrefix)) return wpsKey(documentKind);
    // The identifier is lower-cased by now, so a row containing a capital letter could not match.
    if (const auto it = exactMap().find(identifier); it != exactMap().end()) return it->second;
    for (const auto& row : tables::prefixes) {
        if (identifier.starts_with(row.text)) return row.key;
    }

    const std::string lowered = platform::lowercased(displayName);
    const std::string_view name = platform::trimmingBlanksAndTabs(lowered);
    if (name.empty()) return std::nullopt;
    if (const auto it = displayNameMap().find(name); it != displayNameMap().end()) return it->second;
    for (const auto& row : tables::keywordRules) {
        if (name.find(row.text) != std::string_view::npos) return row.key;
    }
    return std::nullopt;
}
