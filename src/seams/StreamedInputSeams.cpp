/*
 * Tells whether a bundle ID is a web browser's: the shared matcher first, then one extra ID, then
 * the known browsers with case ignored.
 */
#include "seams/StreamedInputSeams.h"

#include <algorithm>
#include <cctype>

#include "platform/RawEnum.h"
#include "touchbar/wire/WebMediaBrowser.h"

namespace {

std::string lower(std::string s) {
    // A negative char would be undefined behaviour in std::tolower, hence unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

bool MacVideoFullScreenModeSeam::isWebBrowserBundle(const std::string& bundleID) {
    if (matchingWebMediaBrowser(bundleID)) return true;
    if (bundleID == "com.apple.SafariTechnologyPreview") return true;
    const auto key = lower(bundleID);
    for (auto browser : platform::EnumCases<WebMediaBrowser>::values) {
        // The parameter hides the function `bundleID`, so the call needs `::`.
        if (lower(std::string(::bundleID(browser))) == key) return true;
    }
    return false;
}
