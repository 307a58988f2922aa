#pragma once

#include <string>

namespace platform {

// The identifier of the machine's time zone ("Asia/Shanghai") as ICU detects it from the host
// (TZ, then the system's zone link); "Etc/Unknown" when it cannot tell.
std::string hostTimeZoneIdentifier();

}  // namespace platform
