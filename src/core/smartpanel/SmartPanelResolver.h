#pragma once

#include <string_view>

#include "core/protocol/MessagePayloads.h"
#include "core/smartpanel/SmartPanelProfile.h"

// Which profile the smart panel shows for the app in front of the Mac.
namespace SmartPanelResolver {

// An office document's own profile: text for text and unknown.
SmartPanelProfile profile(FrontmostDocumentKind documentKind);

// WPS by its document, then whole bundle identifiers, two identifier prefixes, whole names and
// keywords inside the name, all lower-cased and nothing trimmed; then general when the kind is
// unknown, else the profile of the app the app resolver finds (general when none).
SmartPanelProfile profile(std::string_view bundleID, std::string_view displayName, FrontmostDocumentKind documentKind);

}  // namespace SmartPanelResolver
