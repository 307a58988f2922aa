#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "core/protocol/LumaroMessage.h"
#include "core/protocol/MessageAccumulator.h"
#include "platform/Executor.h"
#include "platform/StreamConnection.h"

// One control link of the tablet protocol over a stream connection (a TCP connection or the
// USB control tunnel): reads on its own serial queue "com.lumaro.tcp" (a strand of the
// executor's link pool, so a link costs no thread of its own), cuts and decodes frames,
// hands each message to the message handler and every state to the state handler, both on that
// queue. Touch and scroll deltas are summed while one of them is on its way, so a slow link
// carries fewer, larger deltas instead of a backlog.
//
// When the peer ends its side of the stream or a read fails, the link cancels itself, so its
// owner hears `cancelled` and lets go of it instead of keeping a dead link as up. A peer that
// announces a frame above the link's current cap is cut off the same way, and so is one that
// leaves more than the link's bound unread: what waits to go out stays bounded.
//
// Frames go to the stream one write at a time. While a write is on its way, small frames are
// appended to shared blocks of the link's send buffer and larger ones wait as blocks of their
// own, so a queued frame costs its bytes and not a write's bookkeeping; the bound counts what
// the blocks take from the allocator. Closing the link drops the buffer in one piece and hands
// large releases back to the system.
class TCPConnection final : public std::enable_shared_from_this<TCPConnection> {
public:
    using MessageHandler = std::function<void(const LumaroMessage&)>;
    using StateHandler = std::function<void(platform::ConnectionState, std::error_code)>;

    // The cap on a frame's announced length until the peer has proved who it is.
    static constexpr uint64_t kUnprovenFrameLimit = 64 * 1024;
    static constexpr size_t kMaxReceiveBytes = 65'536;
    // What waiting frames may cost until the peer has proved who it is, and after: a proven
    // tablet is sent files at the transfer pace, which a slow link may lag behind for a while.
    static constexpr size_t kUnprovenUnsentLimit = 4u << 20;
    static constexpr size_t kProvenUnsentLimit = 64u << 20;
    // Small frames share blocks of this size; a frame of a quarter of it or more is its own block.
    static constexpr size_t kSendBlockBytes = 64u << 10;
    // What the allocator and the stream keep beside each block's bytes, and beside the write
    // on its way (its task, completion and place in the stream's queue).
    static constexpr size_t kBlockOverheadBytes = 64;
    static constexpr size_t kWriteOverheadBytes = 1024;

    // Wraps a connection that is not started yet; nothing runs until `start()`.
    static std::shared_ptr<TCPConnection> make(platform::StreamConnectionPtr connection, platform::Executor& executor);
    ~TCPConnection();
    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;

    // Safe from any thread; an empty handler stops further calls.
    void setOnMessage(MessageHandler handler);
    void setOnStateChange(StateHandler handler);

    void start();
    // From any thread; returns at once.
    void send(const LumaroMessage& message);
    void cancel();
    // Closes the sending side after everything sent so far, then cancels `delay` seconds after
    // the stack has taken that finish.
    void sendFinishAndCancelAfter(double delay);

    // The largest frame length the peer may announce from now on (at most the codec's cap);
    // a new link starts at `kUnprovenFrameLimit`.
    void setMaxFrameLength(uint64_t length);
    uint64_t maxFrameLength() const;
    // The most that frames not yet written may cost (their blocks' bytes and bookkeeping); a
    // send that would go beyond it (with something already waiting) closes the link instead.
    // Starts at `kUnprovenUnsentLimit`.
    void setMaxUnsentBytes(size_t bytes);
    size_t unsentBytes() const;

    std::string remoteHost() const;
    // Both ends and the interface kind, read afresh.
    std::optional<platform::ConnectionPath> path() const { return connection_->path(); }
    const platform::QueuePtr& queue() const { return queue_; }

private:
    TCPConnection(platform::StreamConnectionPtr connection, platform::QueuePtr queue);

    std::shared_ptr<const MessageHandler> messageHandler() const;
    std::shared_ptr<const StateHandler> stateHandler() const;
    void onState(platform::ConnectionState state, std::error_code error);
    void receiveNext();
    void flushDeltasLocked();
    void refuseOversizedFrame(uint64_t announced);
    // Puts the frame in the send buffer and starts a write when none is on its way; false (and
    // the link closed) when its cost would go over the bound.
    bool queueMessageLocked(const LumaroMessage& message);
    // Takes `frame`'s buffer as a block of its own or copies it into the last one.
    bool queueFrameLocked(platform::Bytes& frame);
    void handOverLocked();
    void onWritten(std::error_code error);
    void publishUnsentLocked();
    // Empties the send buffer; the caller frees what comes back outside the lock.
    std::deque<platform::Bytes> takeOutboxLocked();
    static void release(std::deque<platform::Bytes> blocks);
    void dropOutbox();

    platform::StreamConnectionPtr connection_;
    MessageAccumulator accumulator_;
    platform::QueuePtr queue_;

    mutable std::mutex handlerLock_;
    std::shared_ptr<const MessageHandler> onMessage_;
    std::shared_ptr<const StateHandler> onStateChange_;
    bool receiving_ = false;  // only on `queue_`

    // Recursive: a stream that completes a send at once (it failed before starting, say) calls
    // back into the flush while the send still holds the lock.
    std::recursive_mutex sendLock_;
    TouchDelta pendingTouch_;
    ScrollDelta pendingScroll_;
    bool hasPendingTouch_ = false;
    bool hasPendingScroll_ = false;
    bool deltaInFlight_ = false;

    // The send buffer, in order; all under `sendLock_`.
    std::deque<platform::Bytes> outbox_;
    platform::Bytes scratch_;  // where a frame behind a write is encoded
    size_t outboxCost_ = 0;
    size_t inFlightCost_ = 0;
    bool writing_ = false;
    bool closed_ = false;  // over its bound: nothing more is queued
    // Blocks numbered in the order they are made; the delta on its way is in `deltaBlock_`.
    uint64_t blocksMade_ = 0;
    uint64_t blocksWritten_ = 0;
    uint64_t deltaBlock_ = 0;
    platform::StreamConnection::SendCompletion finishAfterOutbox_;
    bool finishWaits_ = false;

    std::atomic<size_t> unsent_{0};
    std::atomic<size_t> maxUnsent_{kUnprovenUnsentLimit};
    std::atomic<bool> overUnsentBound_{false};
};
