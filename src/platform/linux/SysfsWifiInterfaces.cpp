/*
 * Looks the names up afresh under `root_` at each call.
 */
#include "platform/linux/SysfsWifiInterfaces.h"

namespace platform {

std::set<std::string> SysfsWifiInterfaces::names() const { return wirelessInterfaceNames(root_); }

}  // namespace platform
