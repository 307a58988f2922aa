#pragma once

#include "helper/PortProber.h"

namespace corvix {

// Connects on an I/O context of its own, since the server's thread is the one that waits.
class AsioPortProber final : public PortProber {
public:
    bool connects(uint16_t port, double timeout) override;
};

}  // namespace corvix
