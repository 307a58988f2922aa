#pragma once

#include <optional>
#include <string_view>

#include "platform/RawEnum.h"

// Browsers whose media the Mac treats as web video or audio. Travels as its text.
enum class WebMediaBrowser { safari, chrome, edge, firefox, arc, brave, opera };

template <>
struct platform::EnumCases<WebMediaBrowser> {
    static constexpr std::array values{WebMediaBrowser::safari,  WebMediaBrowser::chrome, WebMediaBrowser::edge,
                                       WebMediaBrowser::firefox, WebMediaBrowser::arc,    WebMediaBrowser::brave,
                                       WebMediaBrowser::opera};
};

std::string_view rawValue(WebMediaBrowser browser);
std::optional<WebMediaBrowser> webMediaBrowserFromRaw(std::string_view text);
std::string_view displayName(WebMediaBrowser browser);  // not localised
std::string_view bundleID(WebMediaBrowser browser);
// Exact bundle identifier match; Safari Technology Preview counts as Safari.
std::optional<WebMediaBrowser> matchingWebMediaBrowser(std::string_view bundleID);
