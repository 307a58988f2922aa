/*
 * Checks the catalogue of browsers and the lookups that lead into it. One test walks a table in
 * catalogue order and takes each entry from enum value to raw text, display name and bundle
 * identifier, and back again from the raw text and the identifier. The other covers identifiers
 * and raw texts that are close to a known one but differ in case or suffix.
 */
#include <gtest/gtest.h>

#include "touchbar/wire/WebMediaBrowser.h"

namespace {

TEST(WebMediaBrowserTest, CatalogueRows) {
    struct Row {
        WebMediaBrowser browser;
        const char* raw;
        const char* name;
        const char* bundleID;
    };
    const Row rows[] = {
        {WebMediaBrowser::safari, "safari", "Safari", "com.apple.Safari"},
        {WebMediaBrowser::chrome, "chrome", "Chrome", "com.google.Chrome"},
        {WebMediaBrowser::edge, "edge", "Edge", "com.microsoft.edgemac"},
        {WebMediaBrowser::firefox, "firefox", "Firefox", "org.mozilla.firefox"},
        {WebMediaBrowser::arc, "arc", "Arc", "company.thebrowser.Browser"},
        {WebMediaBrowser::brave, "brave", "Brave", "com.brave.Browser"},
        {WebMediaBrowser::opera, "opera", "Opera", "com.operasoftware.Opera"},
    };
    // A fatal check, because the loop indexes the catalogue by the row number and would read past
    // its end if it were shorter.
    ASSERT_EQ(platform::allCases<WebMediaBrowser>().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(platform::allCases<WebMediaBrowser>()[i], row.browser);
        EXPECT_EQ(rawValue(row.browser), row.raw);
        EXPECT_EQ(webMediaBrowserFromRaw(row.raw), row.browser);
        EXPECT_EQ(displayName(row.browser), row.name);
        EXPECT_EQ(bundleID(row.browser), row.bundleID);
        EXPECT_EQ(matchingWebMediaBrowser(row.bundleID), row.browser);
    }
}

TEST(WebMediaBrowserTest, Matching) {
    // The preview build is an accepted second identifier for Safari, while the Chrome canary below
    // shows that a known identifier followed by a suffix does not match.
    EXPECT_EQ(matchingWebMediaBrowser("com.apple.SafariTechnologyPreview"), WebMediaBrowser::safari);
    EXPECT_EQ(matchingWebMediaBrowser("com.google.Chrome.canary"), std::nullopt);
    EXPECT_EQ(matchingWebMediaBrowser("com.apple.safari"), std::nullopt);
    EXPECT_EQ(matchingWebMediaBrowser(""), std::nullopt);
    EXPECT_EQ(webMediaBrowserFromRaw("Safari"), std::nullopt);
}

}  // namespace
