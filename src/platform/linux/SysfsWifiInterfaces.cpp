#include "platform/linux/SysfsWifiInterfaces.h"

#include <filesystem>

namespace platform {

std::set<std::string> SysfsWifiInterfaces::names() const {
    std::set<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code probe;
        if (std::filesystem::exists(it->path() / "wireless", probe)) out.insert(it->path().filename().string());
    }
    return out;
}

}  // namespace platform
