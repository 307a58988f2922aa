#pragma once

#include <cstdint>

namespace corvix {

// Whether the main app's control port takes a TCP connection on the loopback address.
class PortProber {
public:
    virtual ~PortProber() = default;
    // True only when a connection to 127.0.0.1:`port` was established within `timeout` seconds.
    virtual bool connects(uint16_t port, double timeout) = 0;
};

}  // namespace corvix
