#pragma once

#include <optional>
#include <string_view>

#include "core/protocol/MessagePayloads.h"
#include "core/smartpanel/SmartAppKey.h"

// Which of the thirty apps with a set of their own is in front, from what the Mac reports of
// it; the panel resolver asks it last.
namespace SmartAppResolver {

// The WPS Office apps: their document kind decides.
inline constexpr std::string_view wpsBundlePrefix = "com.kingsoft.";

// The bundle identifier is lower-cased but not trimmed; the name is lower-cased and trimmed of
// blanks and tabs only, so a name with a line break in it is no table's. Nothing when the app
// is none of the thirty.
std::optional<SmartAppKey> appKey(std::string_view bundleID, std::string_view displayName = {},
                                  FrontmostDocumentKind documentKind = FrontmostDocumentKind::unknown);

}  // namespace SmartAppResolver
