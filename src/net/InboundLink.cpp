#include "net/InboundLink.h"

#include <variant>

#include "core/log/LumaroGestureLog.h"
#include "net/InboundKinds.h"

namespace {

using Kind = LumaroMessage::Kind;

bool isIdentity(const LumaroMessage& message) { return InboundRoutes::isIdentity(message.kind()); }

// What a payload holds outside its own struct: the text and bytes a peer chose the length of.
// Declared first, so each finds the others whatever it holds.
template <class T>
size_t beyond(const T&) {
    return 0;
}
size_t beyond(const std::string& text);
template <class T>
size_t beyond(const std::optional<T>& value);
template <class T>
size_t beyond(const std::vector<T>& items);
size_t beyond(const TransferSyncEntry& e);
size_t beyond(const ShortcutsCenterItem& i);

size_t beyond(const std::string& text) { return text.size(); }
template <class T>
size_t beyond(const std::optional<T>& value) {
    return value ? beyond(*value) : 0;
}
template <class T>
size_t beyond(const std::vector<T>& items) {
    size_t bytes = items.size() * sizeof(T);
    for (const auto& item : items) bytes += beyond(item);
    return bytes;
}
template <class... T>
size_t beyondAll(const T&... parts) {
    return (beyond(parts) + ... + 0);
}
size_t beyond(const TransferPacket& p) {
    return beyondAll(p.id, p.senderName, p.source, p.text, p.fileName, p.mimeType);
}
size_t beyond(const TransferMessage& m) { return beyond(m.packet) + beyond(m.body); }
size_t beyond(const TransferSyncEntry& e) { return beyondAll(e.id, e.source, e.text); }
size_t beyond(const TransferSyncPacket& p) { return beyond(p.entries); }
size_t beyond(const IdentityHello& h) {
    return beyondAll(h.deviceID, h.displayName, h.publicKey, h.nonce, h.signature, h.appVersion, h.model);
}
size_t beyond(const IdentityProof& p) { return beyond(p.signature); }
size_t beyond(const PairingRequest& r) { return beyondAll(r.code, r.requestNonce); }
size_t beyond(const PairingResult& r) { return beyondAll(r.requestNonce, r.message); }
size_t beyond(const PairingPrompt& p) { return beyondAll(p.nonce, p.hostName); }
size_t beyond(const PairingApply& a) {
    return beyondAll(a.requestID, a.deviceID, a.displayName, a.model, a.appVersion, a.fingerprint);
}
size_t beyond(const PairingDecision& d) { return beyondAll(d.requestID, d.message); }
size_t beyond(const TrustRevocation& r) { return beyondAll(r.targetDeviceID, r.reason); }
size_t beyond(const SessionTermination& t) { return beyond(t.message); }
size_t beyond(const ShortcutsCenterItem& i) {
    return beyondAll(i.id, i.name, i.desc, i.kind, i.symbol, i.binding, i.apps, i.script, i.systemName, i.builtin);
}
size_t beyond(const ShortcutsCenterEnvelope& e) {
    return beyondAll(e.op, e.items, e.item, e.id, e.apps, e.shortcutNames, e.message);
}
size_t beyond(const KeyCombo& c) { return beyond(c.label); }
size_t beyond(const GestureTap& t) { return beyond(t.target); }
template <class T>
size_t beyond(const Boxed<T>& boxed) {
    // The shared struct itself lives outside the message too.
    return sizeof(T) + beyond(boxed.get());
}

}  // namespace

size_t InboundLink::cost(const LumaroMessage& message) {
    const size_t payload = std::visit([](const auto& value) { return beyond(value); }, message.payload());
    return sizeof(Held) + payload;
}

InboundLink::Arrival InboundLink::arrive(const LumaroMessage& message, bool debug) {
    const bool identity = isIdentity(message);
    // The way of nearly every message: nothing waits, and no lock is taken. A hand-over leaves
    // before its turn lets go of `busy_`, so a clear `busy_` shows whether it moved.
    if (!identity && !busy_.load(std::memory_order_acquire)) return moved_ ? Arrival::moved : Arrival::judgeNow;
    std::lock_guard lock(lock_);
    if (movedTo_) return Arrival::moved;
    if (!busy_) {
        if (!identity) return Arrival::judgeNow;
        busy_ = true;
        proofAhead_ = message.kind() == Kind::identityProof;
        heldBytes_ += cost(message);
        ++identityHeld_;
        queue_.push_back({message, debug});
        return Arrival::identityTurn;
    }
    const Kind kind = message.kind();
    if (kind == Kind::identityHello || kind == Kind::identityProof) {
        for (size_t i = queue_.size(); i-- > 0;) {
            if (queue_[i].message.kind() != kind) continue;
            // Only the last one may be replaced: the messages after a waiting one are judged
            // after it, never after a later greeting.
            if (i + 1 != queue_.size()) return Arrival::outOfTurn;
            const size_t replaced = cost(queue_[i].message);
            if (heldBytes_ - replaced + cost(message) > kMaxHeldBytes) return Arrival::overBound;
            heldBytes_ = heldBytes_ - replaced + cost(message);
            queue_[i] = {message, debug};
            return Arrival::folded;
        }
    }
    const size_t bytes = cost(message);
    // Behind a proof ordinary messages are not counted: a paired tablet writes what it has right
    // after its proof, and a failed proof lets none of it through the gate. The bytes still are,
    // and so are identity messages, each of which takes a turn on the main queue.
    const size_t count = proofAhead_ ? identityHeld_ : queue_.size();
    if (((!proofAhead_ || identity) && count >= kMaxHeld) || heldBytes_ + bytes > kMaxHeldBytes) {
        return Arrival::overBound;
    }
    if (kind == Kind::identityProof) proofAhead_ = true;
    heldBytes_ += bytes;
    if (identity) ++identityHeld_;
    queue_.push_back({message, debug});
    return Arrival::held;
}

std::optional<InboundLink::Held> InboundLink::take(bool identity) {
    std::lock_guard lock(lock_);
    if (queue_.empty() || isIdentity(queue_.front().message) != identity) return std::nullopt;
    Held front = std::move(queue_.front());
    queue_.pop_front();
    if (identity) --identityHeld_;
    heldBytes_ -= cost(front.message);
    return front;
}

InboundLink::Next InboundLink::next() {
    std::lock_guard lock(lock_);
    if (queue_.empty()) {
        proofAhead_ = false;
        busy_.store(false, std::memory_order_release);
        return Next::idle;
    }
    return isIdentity(queue_.front().message) ? Next::identity : Next::ordinary;
}

std::deque<InboundLink::Held> InboundLink::handOver(std::function<void(const LumaroMessage&)> forward) {
    std::lock_guard lock(lock_);
    left_ = true;
    moved_ = true;
    movedTo_ = std::move(forward);
    std::deque<Held> out = std::exchange(queue_, {});
    heldBytes_ = 0;
    identityHeld_ = 0;
    return out;
}

bool InboundLink::forward(const LumaroMessage& message) const {
    std::function<void(const LumaroMessage&)> to;
    {
        std::lock_guard lock(lock_);
        to = movedTo_;
    }
    if (!to) return false;
    to(message);
    return true;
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

void InboundLink::refuseOverBound(Arrival arrival, double now) {
    // The connection keeps sending until the close lands: one line and one close a second.
    if (!allowOverBoundLine(now)) return;
    if (arrival == Arrival::outOfTurn) {
        lumaro_log::log(
            "[链路] ⛔️ 对端的身份消息还在排队，又隔着别的消息发来同类的一条 ⇒ 断开这条连接");
    } else {
        lumaro_log::log("[链路] ⛔️ 对端在身份消息生效前又塞来太多消息（已排着 " +
                        std::to_string(held()) + " 条）⇒ 断开这条连接");
    }
    close();
}
