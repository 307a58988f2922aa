/*
 * Describes the known browsers in one constant table and searches it by raw text or bundle
 * identifier. The views handed out point at string literals, so they stay valid for the whole run.
 */
#include "touchbar/wire/WebMediaBrowser.h"

#include <array>

namespace {

struct Row {
    std::string_view raw;
    std::string_view name;
    std::string_view bundleID;
};

constexpr std::array<Row, 7> rows{{
    {"safari", "Safari", "com.apple.Safari"},
    {"chrome", "Chrome", "com.google.Chrome"},
    {"edge", "Edge", "com.microsoft.edgemac"},
    {"firefox", "Firefox", "org.mozilla.firefox"},
    {"arc", "Arc", "company.thebrowser.Browser"},
    {"brave", "Brave", "com.brave.Browser"},
    {"opera", "Opera", "com.operasoftware.Opera"},
}};

// The enumerator's number picks the row, so the table must follow the declaration order of the
// enum.
const Row& row(WebMediaBrowser browser) { return rows[static_cast<size_t>(browser)]; }

}  // namespace

std::string_view rawValue(WebMediaBrowser browser) { return row(browser).raw; }

std::optional<WebMediaBrowser> webMediaBrowserFromRaw(std::string_view text) {
    for (WebMediaBrowser browser : platform::allCases<WebMediaBrowser>()) {
        if (row(browser).raw == text) return browser;
    }
    return std::nullopt;
}

std::string_view displayName(WebMediaBrowser browser) { return row(browser).name; }

std::string_view bundleID(WebMediaBrowser browser) { return row(browser).bundleID; }

std::optional<WebMediaBrowser> matchingWebMediaBrowser(std::string_view id) {
    if (id.empty()) return std::nullopt;
    for (WebMediaBrowser browser : platform::allCases<WebMediaBrowser>()) {
        if (row(browser).bundleID == id) return browser;
    }
    // The preview build has its own identifier but counts as Safari. The way back is not
    // symmetric: `bundleID` of the result is "com.apple.Safari", not the identifier passed in.
    if (id == "com.apple.SafariTechnologyPreview") return WebMediaBrowser::safari;
    return std::nullopt;
}
