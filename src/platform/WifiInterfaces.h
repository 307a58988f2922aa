#pragma once

#include <set>
#include <string>

namespace platform {

// The names of the network interfaces that are Wi-Fi, for ordering announced addresses.
class WifiInterfaces {
public:
    virtual ~WifiInterfaces() = default;
    virtual std::set<std::string> names() const = 0;
};

}  // namespace platform
