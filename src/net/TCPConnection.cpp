#include "net/TCPConnection.h"

#include <optional>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/MessageCodec.h"
#include "platform/PixelBuffer.h"

std::shared_ptr<TCPConnection> TCPConnection::make(platform::StreamConnectionPtr connection,
                                                   platform::Executor& executor) {
    // One of the pool's strands: a link costs no thread or event loop of its own.
    auto queue = executor.makePooledSerialQueue("com.lumaro.tcp", platform::Priority::userInteractive);
    std::shared_ptr<TCPConnection> link(new TCPConnection(std::move(connection), std::move(queue)));
    std::weak_ptr<TCPConnection> weak = link;
    link->accumulator_.setMaxFrameLength(kUnprovenFrameLimit);
    // A large frame of the send buffer is then a mapping of its own and goes back when freed.
    platform::keepLargeBlocksReturnable();
    link->accumulator_.setOversizeHandler([weak](uint64_t announced) {
        if (auto self = weak.lock()) self->refuseOversizedFrame(announced);
    });
    return link;
}

TCPConnection::TCPConnection(platform::StreamConnectionPtr connection, platform::QueuePtr queue)
    : connection_(std::move(connection)), queue_(std::move(queue)) {}

TCPConnection::~TCPConnection() { release(std::move(outbox_)); }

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
        dropOutbox();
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
    // Any stranger can send one such frame, on as many links as it likes.
    LumaroGestureLog::writeThrottled(
        "link.oversizedFrame", "[链路] ⛔️ 对端（" + LumaroGestureLog::escaped(remoteHost()) + "）声明了 " +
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

namespace {
// What one block of the send buffer takes from the allocator.
size_t costOf(const platform::Bytes& block) { return block.capacity() + TCPConnection::kBlockOverheadBytes; }
// Releases of this much go back to the system at once, not only to the allocator's lists.
constexpr size_t kReturnAfterBytes = 1u << 20;
}  // namespace

bool TCPConnection::queueMessageLocked(const LumaroMessage& message) {
    // Behind a write on its way, small frames are encoded where the last one was, so they cost
    // the allocator nothing before they are copied into their block.
    platform::Bytes fresh;
    platform::Bytes& frame = !writing_ && outbox_.empty() ? fresh : scratch_;
    frame.clear();
    if (!MessageCodec::encode(message, frame)) return false;
    const bool queued = queueFrameLocked(frame);
    if (scratch_.capacity() > kSendBlockBytes / 4) scratch_ = {};
    return queued;
}

bool TCPConnection::queueFrameLocked(platform::Bytes& frame) {
    if (closed_ || frame.empty()) return false;
    const size_t before = inFlightCost_ + outboxCost_;
    const bool idle = !writing_ && outbox_.empty();
    const bool ownBlock = idle || frame.size() >= kSendBlockBytes / 4;
    const bool fits = !outbox_.empty() && outbox_.back().capacity() - outbox_.back().size() >= frame.size();
    size_t added = 0;
    if (ownBlock) {
        // The encoder grows its buffer by halves; a frame that waits keeps only its bytes.
        if (!idle && frame.capacity() - frame.size() > frame.size() / 4) frame.shrink_to_fit();
        added = costOf(frame);
    } else if (!fits) {
        added = kSendBlockBytes + kBlockOverheadBytes;
    }
    const size_t limit = maxUnsent_;
    // One frame larger than the bound still goes out on a link that has caught up.
    if (before != 0 && before + added > limit) {
        closed_ = true;
        if (!overUnsentBound_.exchange(true)) {
            LumaroGestureLog::writeThrottled(
                "link.unsentBound", "[链路] ⛔️ 对端（" + LumaroGestureLog::escaped(remoteHost()) +
                                        "）不读数据，待发送的 " + std::to_string(before) + " 字节已到本连接上限 " +
                                        std::to_string(limit) + " 字节 ⇒ 断开");
        }
        connection_->cancel();
        // Freed on the link's queue, out of the send lock: a large drop trims the allocator.
        queue_->async([dropped = std::make_shared<std::deque<platform::Bytes>>(takeOutboxLocked())] {
            release(std::move(*dropped));
        });
        return false;
    }
    if (ownBlock) {
        outbox_.push_back(std::move(frame));
        ++blocksMade_;
    } else if (!fits) {
        platform::Bytes block;
        block.reserve(kSendBlockBytes);
        block.insert(block.end(), frame.begin(), frame.end());
        outbox_.push_back(std::move(block));
        ++blocksMade_;
    } else {
        outbox_.back().insert(outbox_.back().end(), frame.begin(), frame.end());
    }
    outboxCost_ += added;
    publishUnsentLocked();
    return true;
}

void TCPConnection::handOverLocked() {
    if (writing_) return;
    if (outbox_.empty()) {
        if (!finishWaits_) return;
        finishWaits_ = false;
        connection_->finishSending(std::move(finishAfterOutbox_));
        return;
    }
    platform::Bytes block = std::move(outbox_.front());
    outbox_.pop_front();
    const size_t cost = costOf(block);
    outboxCost_ -= cost;
    inFlightCost_ = cost + kWriteOverheadBytes;
    writing_ = true;
    publishUnsentLocked();
    std::weak_ptr<TCPConnection> weak = weak_from_this();
    // The stack completes every send, also on failure or cancel, so the write cannot stick.
    connection_->send(std::move(block), [weak](std::error_code error) {
        if (auto self = weak.lock()) self->onWritten(error);
    });
}

void TCPConnection::onWritten(std::error_code error) {
    std::deque<platform::Bytes> dropped;
    {
        std::lock_guard lock(sendLock_);
        writing_ = false;
        inFlightCost_ = 0;
        ++blocksWritten_;
        if (blocksWritten_ >= deltaBlock_) deltaInFlight_ = false;
        if (error) {
            // Nothing behind a failed write reaches the peer; a failed delta lets the next one go.
            dropped = takeOutboxLocked();
            deltaInFlight_ = false;
        }
        // With the buffer dropped this issues a waiting finish, so its cancel still comes.
        handOverLocked();
        flushDeltasLocked();
        publishUnsentLocked();
    }
    release(std::move(dropped));
}

void TCPConnection::publishUnsentLocked() { unsent_ = inFlightCost_ + outboxCost_; }

std::deque<platform::Bytes> TCPConnection::takeOutboxLocked() {
    std::deque<platform::Bytes> taken;
    taken.swap(outbox_);
    // Dropped blocks are never written; the numbers go on from the one on its way.
    blocksMade_ -= taken.size();
    outboxCost_ = 0;
    publishUnsentLocked();
    return taken;
}

void TCPConnection::release(std::deque<platform::Bytes> blocks) {
    size_t bytes = 0;
    for (const auto& block : blocks) bytes += block.capacity();
    blocks = {};
    if (bytes >= kReturnAfterBytes) platform::returnFreedMemory();
}

void TCPConnection::dropOutbox() {
    std::deque<platform::Bytes> dropped;
    {
        std::lock_guard lock(sendLock_);
        dropped = takeOutboxLocked();
    }
    release(std::move(dropped));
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
    std::lock_guard lock(sendLock_);
    flushDeltasLocked();
    if (queueMessageLocked(message)) handOverLocked();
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
    // Set before the hand-over: a stream that completes at once calls back into the flush.
    deltaInFlight_ = true;
    if (!queueMessageLocked(*delta)) {
        deltaInFlight_ = false;
        return;
    }
    deltaBlock_ = blocksMade_;
    handOverLocked();
}

void TCPConnection::cancel() {
    connection_->cancel();
    dropOutbox();
}

void TCPConnection::sendFinishAndCancelAfter(double delay) {
    std::weak_ptr<TCPConnection> weak = weak_from_this();
    // The finish closes our sending side, so the tablet reads the end of the stream after the
    // last frame and well before the cancel comes.
    platform::StreamConnection::SendCompletion then = [weak, delay](std::error_code) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->asyncAfter(delay, [weak] {
            if (auto link = weak.lock()) link->cancel();
        });
    };
    std::lock_guard lock(sendLock_);
    // It follows the frames still in the send buffer.
    finishAfterOutbox_ = std::move(then);
    finishWaits_ = true;
    handOverLocked();
}

void TCPConnection::setMaxFrameLength(uint64_t length) { accumulator_.setMaxFrameLength(length); }
uint64_t TCPConnection::maxFrameLength() const { return accumulator_.maxFrameLength(); }

void TCPConnection::setMaxUnsentBytes(size_t bytes) { maxUnsent_ = bytes; }
size_t TCPConnection::unsentBytes() const { return unsent_; }

std::string TCPConnection::remoteHost() const { return connection_->remoteHost(); }
