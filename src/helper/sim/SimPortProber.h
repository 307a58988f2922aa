#pragma once

#include <cstdint>
#include <vector>

#include "helper/PortProber.h"

namespace corvix {

// Answers the port probe as the test says, and remembers what was probed.
class SimPortProber final : public PortProber {
public:
    bool answer = true;
    struct Probe {
        uint16_t port;
        double timeout;
    };
    std::vector<Probe> probes;

    bool connects(uint16_t port, double timeout) override {
        probes.push_back({port, timeout});
        return answer;
    }
};

}  // namespace corvix
