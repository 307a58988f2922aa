#pragma once

#include "platform/InterfaceAddresses.h"

namespace platform {

// getifaddrs with numeric getnameinfo.
class SystemInterfaceLister final : public InterfaceLister {
public:
    static SystemInterfaceLister& shared();
    std::optional<std::vector<InterfaceAddress>> addresses() const override;
};

}  // namespace platform
