#pragma once

#include <string>

#include "platform/WifiInterfaces.h"

namespace platform {

// An interface is Wi-Fi when the kernel gives it a "wireless" folder under /sys/class/net.
// Read at each call, so the answer is as current as the announcement that asks.
class SysfsWifiInterfaces final : public WifiInterfaces {
public:
    explicit SysfsWifiInterfaces(std::string root = "/sys/class/net") : root_(std::move(root)) {}
    std::set<std::string> names() const override;

private:
    std::string root_;
};

}  // namespace platform
