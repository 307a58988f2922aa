// Feeds arbitrary bundle identifiers and display names, as the frontmost-app monitor reports
// them, to the app and panel resolvers. Beyond not failing, the answers must not change when
// ASCII letters change case, and the app resolver must not care about blanks and tabs around
// the name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/smartpanel/SmartAppResolver.h"
#include "core/smartpanel/SmartPanelResolver.h"

namespace {

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

// Layout: one byte for the document kind, one for the length of the identifier, the
// identifier, then the name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto kind = static_cast<FrontmostDocumentKind>(data[0] % 4);
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t split = std::min<size_t>(data[1], rest.size());
    const std::string_view bundleID = rest.substr(0, split);
    const std::string_view name = rest.substr(split);

    const auto key = SmartAppResolver::appKey(bundleID, name, kind);
    const SmartPanelProfile profile = SmartPanelResolver::profile(bundleID, name, kind);

    if (SmartAppResolver::appKey(asciiUpper(bundleID), asciiUpper(name), kind) != key) std::abort();
    if (!(SmartPanelResolver::profile(asciiUpper(bundleID), asciiUpper(name), kind) == profile)) {
        std::abort();
    }
    const std::string padded = " \t" + std::string(name) + "\t\xE3\x80\x80";
    if (SmartAppResolver::appKey(bundleID, padded, kind) != key) std::abort();
    return 0;
}
