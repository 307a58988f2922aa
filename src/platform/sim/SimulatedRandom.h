#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/RandomSource.h"

namespace platform {

// A random source for tests: serves the bytes a test queued, in order, then the system's
// secure bytes; or fails every request while failing is switched on.
class SimulatedRandom final : public RandomSource {
public:
    std::optional<Bytes> bytes(size_t count) override;

    void enqueue(const Bytes& bytes);
    void setFailing(bool failing);
    int requests() const;

private:
    mutable std::mutex mutex_;
    std::deque<uint8_t> queued_;
    bool failing_ = false;
    int requests_ = 0;
};

}  // namespace platform
