#pragma once

#include "platform/InterfaceAddresses.h"

namespace platform {

// A list that a test sets; `unreadable` makes reading it fail.
class SimInterfaceLister final : public InterfaceLister {
public:
    std::vector<InterfaceAddress> list;
    bool unreadable = false;

    std::optional<std::vector<InterfaceAddress>> addresses() const override {
        if (unreadable) return std::nullopt;
        return list;
    }
};

}  // namespace platform
