#include "net/InboundLink.h"

#include "trust/MacPairingCoordinator.h"

namespace {

using Kind = LumaroMessage::Kind;

bool isIdentity(const LumaroMessage& message) { return MacPairingCoordinator::isIdentityMessage(message); }

}  // namespace

size_t InboundLink::cost(const LumaroMessage& message) {
    if (const auto* transfer = message.as<TransferMessage>()) return transfer->body.size();
    return 0;
}

InboundLink::Arrival InboundLink::arrive(const LumaroMessage& message, bool debug) {
    const bool identity = isIdentity(message);
    // The way of nearly every message: nothing waits, and no lock is taken.
    if (!identity && !busy_.load(std::memory_order_acquire)) return Arrival::judgeNow;
    std::lock_guard lock(lock_);
    if (!busy_) {
        if (!identity) return Arrival::judgeNow;
        busy_ = true;
        queue_.push_back({message, debug});
        return Arrival::identityTurn;
    }
    const Kind kind = message.kind();
    if (kind == Kind::identityHello || kind == Kind::identityProof) {
        for (size_t i = queue_.size(); i-- > 0;) {
            if (queue_[i].message.kind() != kind) continue;
            // Only the last one may be replaced: the messages after a waiting one are judged
            // after it, never after a later greeting.
            if (i + 1 != queue_.size()) return Arrival::overBound;
            queue_[i] = {message, debug};
            return Arrival::folded;
        }
    }
    const size_t bytes = cost(message);
    if (queue_.size() >= kMaxHeld || heldBytes_ + bytes > kMaxHeldBytes) return Arrival::overBound;
    heldBytes_ += bytes;
    queue_.push_back({message, debug});
    return Arrival::held;
}

std::optional<InboundLink::Held> InboundLink::take(bool identity) {
    std::lock_guard lock(lock_);
    if (queue_.empty() || isIdentity(queue_.front().message) != identity) return std::nullopt;
    Held front = std::move(queue_.front());
    queue_.pop_front();
    heldBytes_ -= cost(front.message);
    return front;
}

InboundLink::Next InboundLink::next() {
    std::lock_guard lock(lock_);
    if (queue_.empty()) {
        busy_.store(false, std::memory_order_release);
        return Next::idle;
    }
    return isIdentity(queue_.front().message) ? Next::identity : Next::ordinary;
}

size_t InboundLink::held() const {
    std::lock_guard lock(lock_);
    return queue_.size();
}

bool InboundLink::allowOverBoundLine(double now) {
    std::lock_guard lock(lock_);
    if (lastOverBoundAt_ > 0 && now - lastOverBoundAt_ < 1.0) return false;
    lastOverBoundAt_ = now;
    return true;
}
