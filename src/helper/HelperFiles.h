#pragma once

#include <optional>
#include <string>

namespace corvix {

// The whole content of a small file (the app's status files, the settings, /proc entries), or
// nothing when it does not open.
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace corvix
