#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One address of one network interface, in the order the system lists them.
struct InterfaceAddress {
    std::string name;     // "en0", "wlan0", "lo", ...
    std::string address;  // numeric form; IPv6 with its scope ("fe80::1%en0")
    bool isIPv4 = false;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool operator==(const InterfaceAddress&) const = default;
};

class InterfaceLister {
public:
    virtual ~InterfaceLister() = default;
    // Nothing when the list cannot be read.
    virtual std::optional<std::vector<InterfaceAddress>> addresses() const = 0;
};

}  // namespace platform
