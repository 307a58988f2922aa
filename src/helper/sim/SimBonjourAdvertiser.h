/*
 * Appends each published port to a list under a mutex and returns copies of it, so repeated
 * publishes stay visible in the order they came.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "helper/BonjourAdvertiser.h"

namespace corvix {

// Remembers each publish instead of advertising.
class SimBonjourAdvertiser final : public BonjourAdvertiser {
public:
    void publish(uint16_t port) override {
        std::lock_guard lock(mutex_);
        ports_.push_back(port);
    }
    std::vector<uint16_t> ports() const {
        std::lock_guard lock(mutex_);
        return ports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<uint16_t> ports_;
};

}  // namespace corvix
