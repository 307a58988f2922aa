#include "net/TCPConnection.h"

#include <optional>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/MessageCodec.h"

std::shared_ptr<TCPConnection> TCPConnection::make(platform::StreamConnectionPtr connection,
                                                   platform::Executor& executor) {
    auto queue = executor.makeSerialQueue("com.lumaro.tcp", platform::Priority::userInteractive);
    std::shared_ptr<TCPConnection> link(new TCPConnection(std::move(connection), std::move(queue)));
    std::weak_ptr<TCPConnection> weak = link;
    link->accumulator_.setMaxFrameLength(kUnprovenFrameLimit);
    link->accumulator_.setOversizeHandler([weak](uint64_t announced) {
        if (auto self = weak.lock()) self->refuseOversizedFrame(announced);
    });
    return link;
}

TCPConnection::TCPConnection(platform::StreamConnectionPtr connection, platform::QueuePtr queue)
    : connection_(std::move(connection)), queue_(std::move(queue)) {}

TCPConnection::~TCPConnection() = default;

void TCPConnection::setOnMessage(MessageHandler handler) {
    auto shared = handler ? std::make_shared<const MessageHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(handlerLock_);
    onMessage_ = std::move(shared);
}

void TCPConnection::setOnStateChange(StateHandler handler) {
    auto shared = handler ? std::make_shared<const StateHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(handlerLock_);
    onStateChange_ = std::move(shared);
}

std::shared_ptr<const TCPConnection::MessageHandler> TCPConnection::messageHandler() const {
    std::lock_guard lock(handlerLock_);
    return onMessage_;
}

std::shared_ptr<const TCPConnection::StateHandler> TCPConnection::stateHandler() const {
    std::lock_guard lock(handlerLock_);
    return onStateChange_;
}

void TCPConnection::start() {
    std::weak_ptr<TCPConnection> weak = weak_from_this();
    connection_->setStateHandler([weak](platform::ConnectionState state, std::error_code error) {
        if (auto self = weak.lock()) self->onState(state, error);
    });
    connection_->start(queue_);
}

void TCPConnection::onState(platform::ConnectionState state, std::error_code error) {
    if (auto handler = stateHandler()) (*handler)(state, error);
    if (state == platform::ConnectionState::ready && !receiving_) {
        receiving_ = true;
        receiveNext();
    }
    if (state == platform::ConnectionState::cancelled) {
        // Nothing follows; owners often hold the link in their handlers.
        setOnMessage(nullptr);
        setOnStateChange(nullptr);
    }
}

void TCPConnection::receiveNext() {
    std::weak_ptr<TCPConnection> weak = weak_from_this();
    connection_->receive(1, kMaxReceiveBytes, [weak](platform::Bytes data, bool isComplete, std::error_code error) {
        auto self = weak.lock();
        if (!self) return;
        if (!data.empty()) {
            for (const auto& message : self->accumulator_.ingest(data)) {
                if (auto handler = self->messageHandler()) (*handler)(message);
            }
        }
        if (isComplete || error || self->accumulator_.hasRefusedFrame()) {
            self->receiving_ = false;
            self->connection_->cancel();
            return;
        }
        self->receiveNext();
    });
}

void TCPConnection::refuseOversizedFrame(uint64_t announced) {
    LumaroGestureLog::write("[链路] ⛔️ 对端（" + LumaroGestureLog::escaped(remoteHost()) + "）声明了 " +
                            std::to_string(announced) + " 字节的帧，超过本连接上限 " +
                            std::to_string(maxFrameLength()) + " 字节 ⇒ 断开");
    connection_->cancel();
}

namespace {
template <class Delta>
void addTo(Delta& sum, bool& pending, const Delta& delta) {
    sum.dx += delta.dx;
    sum.dy += delta.dy;
    pending = true;
}
}  // namespace

bool TCPConnection::admitUnsent(size_t bytes) {
    if (overUnsentBound_) return false;
    const size_t limit = maxUnsent_;
    const size_t before = unsent_.fetch_add(bytes);
    // One frame larger than the bound still goes out on a link that has caught up.
    if (before == 0 || before + bytes <= limit) return true;
    unsent_ -= bytes;
    if (overUnsentBound_.exchange(true)) return false;
    LumaroGestureLog::write("[链路] ⛔️ 对端（" + LumaroGestureLog::escaped(remoteHost()) +
                            "）不读数据，待发送的 " + std::to_string(before) + " 字节已到本连接上限 " +
                            std::to_string(limit) + " 字节 ⇒ 断开");
    connection_->cancel();
    return false;
}

platform::StreamConnection::SendCompletion TCPConnection::unsentCompletion(
    size_t bytes, platform::StreamConnection::SendCompletion then) {
    std::weak_ptr<TCPConnection> weak = weak_from_this();
    return [weak, bytes, then = std::move(then)](std::error_code error) {
        if (auto self = weak.lock()) self->unsent_ -= bytes;
        if (then) then(error);
    };
}

void TCPConnection::send(const LumaroMessage& message) {
    const auto kind = message.kind();
    if (kind == LumaroMessage::Kind::touchDelta || kind == LumaroMessage::Kind::scrollDelta) {
        std::lock_guard lock(sendLock_);
        if (const auto* touch = message.as<TouchDelta>()) addTo(pendingTouch_, hasPendingTouch_, *touch);
        if (const auto* scroll = message.as<ScrollDelta>()) addTo(pendingScroll_, hasPendingScroll_, *scroll);
        flushDeltasLocked();
        return;
    }
    platform::Bytes frame = MessageCodec::encode(message);
    std::lock_guard lock(sendLock_);
    flushDeltasLocked();
    if (frame.empty() || !admitUnsent(frame.size())) return;
    const size_t size = frame.size();
    connection_->send(std::move(frame), unsentCompletion(size));
}

void TCPConnection::flushDeltasLocked() {
    if (deltaInFlight_) return;
    std::optional<LumaroMessage> delta;
    if (hasPendingTouch_) {
        delta = LumaroMessage::touchDelta(pendingTouch_);
        pendingTouch_ = {};
        hasPendingTouch_ = false;
    } else if (hasPendingScroll_) {
        delta = LumaroMessage::scrollDelta(pendingScroll_);
        pendingScroll_ = {};
        hasPendingScroll_ = false;
    } else {
        return;
    }
    platform::Bytes frame = MessageCodec::encode(*delta);
    if (!admitUnsent(frame.size())) return;
    deltaInFlight_ = true;
    std::weak_ptr<TCPConnection> weak = weak_from_this();
    const size_t size = frame.size();
    // The stack completes every send, also on failure or cancel, so the flag cannot stick.
    connection_->send(std::move(frame), unsentCompletion(size, [weak](std::error_code) {
                          auto self = weak.lock();
                          if (!self) return;
                          std::lock_guard lock(self->sendLock_);
                          self->deltaInFlight_ = false;
                          self->flushDeltasLocked();
                      }));
}

void TCPConnection::cancel() { connection_->cancel(); }

void TCPConnection::sendFinishAndCancelAfter(double delay) {
    std::weak_ptr<TCPConnection> weak = weak_from_this();
    // The finish closes our sending side, so the tablet reads the end of the stream after the
    // last frame and well before the cancel comes.
    connection_->finishSending([weak, delay](std::error_code) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->asyncAfter(delay, [weak] {
            if (auto link = weak.lock()) link->cancel();
        });
    });
}

void TCPConnection::setMaxFrameLength(uint64_t length) { accumulator_.setMaxFrameLength(length); }
uint64_t TCPConnection::maxFrameLength() const { return accumulator_.maxFrameLength(); }

void TCPConnection::setMaxUnsentBytes(size_t bytes) { maxUnsent_ = bytes; }
size_t TCPConnection::unsentBytes() const { return unsent_; }

std::string TCPConnection::remoteHost() const { return connection_->remoteHost(); }
