#pragma once

#include <optional>
#include <string>

namespace platform::host {

// The name under which the computer presents itself (the host name here), if it has one.
std::optional<std::string> localizedName();
int processIdentifier();
// The running program's path.
std::string applicationPath();
// The app's short version ("1.4.2"), when the build states one.
std::optional<std::string> shortVersion();

}  // namespace platform::host
