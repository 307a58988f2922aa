/*
 * Serves queued bytes first and fills a shortfall from the system source, with one mutex over the
 * queue, the failure switch and the request count.
 */
#include "platform/sim/SimulatedRandom.h"

namespace platform {

std::optional<Bytes> SimulatedRandom::bytes(size_t count) {
    std::unique_lock lock(mutex_);
    ++requests_;
    // A failed request has been counted by now but takes nothing from the queue.
    if (failing_) return std::nullopt;
    Bytes out;
    out.reserve(count);
    while (out.size() < count && !queued_.empty()) {
        out.push_back(queued_.front());
        queued_.pop_front();
    }
    lock.unlock();
    // With 3 bytes queued and a count of 5, the last 2 come from the system.
    if (out.size() < count) {
        auto rest = SystemRandom::shared().bytes(count - out.size());
        if (!rest) return std::nullopt;
        out.insert(out.end(), rest->begin(), rest->end());
    }
    return out;
}

void SimulatedRandom::enqueue(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
}

void SimulatedRandom::setFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

int SimulatedRandom::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace platform
