/*
 * Compares a bundle ID's start with a lower-case prefix.
 */
#include "seams/DocumentProbeSeam.h"

#include <cctype>

bool WPSDocumentProbeSeam::isWPS(std::string_view bundleID) {
    constexpr std::string_view prefix = "com.kingsoft.";
    // Keeps the loop's indexing within a short ID.
    if (bundleID.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(bundleID[i])) != prefix[i]) return false;
    }
    return true;
}
