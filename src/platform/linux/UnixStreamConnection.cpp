/*
 * Runs a client connection to a Unix domain socket without blocking its callers. Calls post their
 * work to a strand on the shared event loop, which connects, reads and writes; results and state
 * changes travel back as tasks of the queue given to start(). That call has to come first: before
 * it there is no strand, and receives and sends are dropped without a completion. Pending work
 * holds the connection weakly, so it ends when its last owner lets go. The mutex is released
 * before anything is posted or reported, because delivery takes it again.
 */
#include "platform/UnixStreamConnection.h"

#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <deque>
#include <mutex>

#include "platform/linux/SharedIoContext.h"

namespace platform {

namespace {

using Socket = asio::local::stream_protocol::socket;
using Strand = asio::strand<asio::io_context::executor_type>;

// Every socket operation runs on `strand_`; the fields under `mutex_` are what callers on
// other threads read and change.
class UnixStreamConnection final : public StreamConnection, public std::enable_shared_from_this<UnixStreamConnection> {
public:
    UnixStreamConnection(std::string path, bool endOfStreamFails)
        : path_(std::move(path)), endOfStreamFails_(endOfStreamFails) {}

    ~UnixStreamConnection() override {
        // The strand is made in start() and the socket later on that strand, so without a strand
        // there is no socket to close.
        if (!strand_) return;
        // The socket may only be touched on its strand; hand it over to be closed there.
        asio::post(*strand_, [socket = std::move(socket_)]() mutable {
            if (socket) {
                asio::error_code ignored;
                socket->close(ignored);
            }
            socket.reset();
        });
    }

    void setStateHandler(StateHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    void start(QueuePtr queue) override {
        std::unique_lock lock(mutex_);
        queue_ = queue;
        // Starting a ready connection again moves it to the new queue and repeats the ready state
        // there. In the other states past setup, a second start only swaps the queue.
        if (state_ == ConnectionState::ready) {
            lock.unlock();
            report(ConnectionState::ready, {});
            return;
        }
        if (state_ != ConnectionState::setup) return;
        state_ = ConnectionState::preparing;
        // Set once, under the lock, and never replaced, so onStrand() can use it unlocked after
        // its caller has seen the connection started.
        strand_ = std::make_unique<Strand>(asio::make_strand(sharedIoContext()));
        lock.unlock();
        report(ConnectionState::preparing, {});
        onStrand([](UnixStreamConnection& self) { self.connectOnStrand(); });
    }

    void receive(size_t minimum, size_t maximum, ReceiveHandler handler) override {
        if (!isStarted()) {
            return;  // nothing to complete on: a connection that never started has no queue
        }
        onStrand([minimum, maximum, handler = std::move(handler)](UnixStreamConnection& self) {
            // Both bounds are raised to at least 1: a read into an empty buffer would complete at
            // once without waiting for data.
            self.readOnStrand(std::max<size_t>(minimum, 1), std::max<size_t>(maximum, 1), std::make_shared<Bytes>(),
                              handler);
        });
    }

    void send(Bytes data, SendCompletion completion) override {
        enqueueWrite(Write{std::make_shared<Bytes>(std::move(data)), false, std::move(completion)});
    }

    void finishSending(SendCompletion completion) override {
        enqueueWrite(Write{std::make_shared<Bytes>(), true, std::move(completion)});
    }

    void cancel() override {
        {
            std::lock_guard lock(mutex_);
            if (state_ == ConnectionState::cancelled) return;
            // Changed before the close is posted, so operations that then find the socket closed
            // report operation_aborted rather than not_connected.
            state_ = ConnectionState::cancelled;
            if (!strand_) return;  // never started: nothing to close or to report to
        }
        onStrand([](UnixStreamConnection& self) {
            if (self.socket_) {
                asio::error_code ignored;
                // A write in flight completes aborted and fails the ones queued behind it.
                self.socket_->close(ignored);
            }
        });
        report(ConnectionState::cancelled, {});
    }

    ConnectionState state() const override {
        std::lock_guard lock(mutex_);
        return state_;
    }

    std::string remoteHost() const override { return {}; }
    // A local socket: the USB tunnel, which counts as the loopback link.
    LinkKind linkKind() const override { return LinkKind::loopback; }

private:
    // One entry of the send queue. With `finish` set it carries no bytes and shuts down the
    // sending side once the entries before it are done.
    struct Write {
        std::shared_ptr<Bytes> data;
        bool finish = false;
        SendCompletion completion;
    };

    bool isStarted() const {
        std::lock_guard lock(mutex_);
        return strand_ != nullptr;
    }

    template <class Fn>
    void onStrand(Fn fn) {
        // The weak reference is locked only while `fn` runs, so queued work is skipped once the
        // connection is gone.
        asio::post(*strand_, [weak = weak_from_this(), fn = std::move(fn)]() mutable {
            if (auto self = weak.lock()) fn(*self);
        });
    }

    // Delivers `fn` as a task of the queue the connection is started on at that moment.
    void deliver(Task fn) {
        QueuePtr queue;
        {
            std::lock_guard lock(mutex_);
            queue = queue_;
        }
        if (queue) queue->async(std::move(fn));
    }

    void report(ConnectionState state, std::error_code error) {
        deliver([weak = weak_from_this(), state, error] {
            if (auto self = weak.lock()) self->notify(state, error);
        });
    }

    // On the owner's queue.
    void notify(ConnectionState state, std::error_code error) {
        // Called on a copy outside the lock, so the handler may itself call state(), cancel() or
        // setStateHandler() without deadlock.
        StateHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(state, error);
    }

    void connectOnStrand() {
        // cancel() may have run between start() and this task; then no socket is opened at all.
        if (state() == ConnectionState::cancelled) return;
        socket_ = std::make_unique<Socket>(*strand_);
        socket_->async_connect(asio::local::stream_protocol::endpoint(path_),
                               [weak = weak_from_this()](const asio::error_code& ec) {
                                   auto self = weak.lock();
                                   if (!self) return;
                                   ConnectionState next = ec ? ConnectionState::failed : ConnectionState::ready;
                                   {
                                       std::lock_guard lock(self->mutex_);
                                       // A cancel during the connect has already set the final
                                       // state, so the late result must not overwrite it.
                                       if (self->state_ == ConnectionState::cancelled) return;
                                       self->state_ = next;
                                   }
                                   if (ec && self->socket_) {
                                       asio::error_code ignored;
                                       self->socket_->close(ignored);
                                   }
                                   self->report(next, ec);
                               });
    }

    // Reads until at least `minimum` bytes are gathered, never more than `maximum`. With 4 and 10,
    // a first read of 3 bytes is too short, so a second one asks for up to 7 more at offset 3.
    void readOnStrand(size_t minimum, size_t maximum, std::shared_ptr<Bytes> gathered, ReceiveHandler handler) {
        if (!socket_ || !socket_->is_open()) {
            const auto error =
                state() == ConnectionState::cancelled ? asio::error::operation_aborted : asio::error::not_connected;
            deliver([handler, error] { handler({}, false, error); });
            return;
        }
        const size_t offset = gathered->size();
        gathered->resize(maximum);
        socket_->async_read_some(
            asio::buffer(gathered->data() + offset, maximum - offset),
            [weak = weak_from_this(), minimum, maximum, offset, gathered, handler](const asio::error_code& ec,
                                                                                   size_t count) {
                auto self = weak.lock();
                if (!self) return;
                // Cuts the buffer back from `maximum` to what really arrived. At the end of the
                // stream `count` is 0, and bytes from earlier rounds are kept and handed over even
                // when they are fewer than `minimum`.
                gathered->resize(offset + count);
                if (ec == asio::error::eof) {
                    // The state changes here on the strand, so state() already says failed when
                    // the handler runs.
                    const bool fails = self->endOfStreamFails_ && self->markFailed();
                    // One task, so whoever sees the end also sees the failure right behind it.
                    self->deliver([weak, handler, gathered, fails] {
                        handler(std::move(*gathered), true, {});
                        if (!fails) return;
                        if (auto connection = weak.lock()) {
                            connection->notify(ConnectionState::failed,
                                               std::make_error_code(std::errc::connection_reset));
                        }
                    });
                } else if (ec) {
                    self->deliver([handler, ec] { handler({}, false, ec); });
                    // An aborted read comes from closing the socket on this side, which is not a
                    // failure of the connection.
                    if (ec != asio::error::operation_aborted) self->fail(ec);
                } else if (gathered->size() >= minimum) {
                    self->deliver([handler, gathered] { handler(std::move(*gathered), false, {}); });
                } else {
                    self->readOnStrand(minimum, maximum, gathered, handler);
                }
            });
    }

    void enqueueWrite(Write write) {
        if (!isStarted()) return;
        onStrand([write = std::move(write)](UnixStreamConnection& self) mutable {
            self.writes_.push_back(std::move(write));
            // A size of 1 means that nothing was in flight. Otherwise the completion of the
            // running write starts the next one, and starting here too would overlap them.
            if (self.writes_.size() == 1) self.writeNextOnStrand();
        });
    }

    // One write at a time, so the bytes of concurrent sends never interleave.
    void writeNextOnStrand() {
        if (writes_.empty()) return;
        if (!socket_ || !socket_->is_open()) {
            failPendingWrites(state() == ConnectionState::cancelled ? asio::error::operation_aborted
                                                                    : asio::error::not_connected);
            return;
        }
        Write& next = writes_.front();
        if (next.finish) {
            asio::error_code ec;
            // Closes only the sending half, so reading can go on. It takes its turn in the queue,
            // after the bytes sent earlier.
            socket_->shutdown(Socket::shutdown_send, ec);
            completeFrontWrite(ec);
            writeNextOnStrand();
            return;
        }
        // The handler holds `data` as well, so the buffer outlives the write even if the
        // connection and its queue are destroyed meanwhile.
        asio::async_write(*socket_, asio::buffer(*next.data),
                          [weak = weak_from_this(), data = next.data](const asio::error_code& ec, size_t) {
                              auto self = weak.lock();
                              if (!self || self->writes_.empty()) return;
                              // The completion is queued before the failed state, so the sender
                              // hears of its own error first.
                              self->completeFrontWrite(ec);
                              if (ec && ec != asio::error::operation_aborted) self->fail(ec);
                              self->writeNextOnStrand();
                          });
    }

    // A socket error after the connection was ready: reported once, like the platform does.
    void fail(std::error_code ec) {
        if (markFailed()) report(ConnectionState::failed, ec);
    }

    // True only for the one call that moves ready to failed. A read and a write that break
    // together thus report one failure, and a cancelled connection stays cancelled.
    bool markFailed() {
        std::lock_guard lock(mutex_);
        if (state_ != ConnectionState::ready) return false;
        state_ = ConnectionState::failed;
        return true;
    }

    void completeFrontWrite(std::error_code ec) {
        // Taken out before the pop destroys the entry.
        auto completion = std::move(writes_.front().completion);
        writes_.pop_front();
        if (completion) deliver([completion, ec] { completion(ec); });
    }

    void failPendingWrites(std::error_code ec) {
        while (!writes_.empty()) completeFrontWrite(ec);
    }

    const std::string path_;
    const bool endOfStreamFails_;
    mutable std::mutex mutex_;
    ConnectionState state_ = ConnectionState::setup;
    StateHandler handler_;
    QueuePtr queue_;
    // Null until start(), which makes it the mark of a started connection.
    std::unique_ptr<Strand> strand_;
    // Strand-only.
    std::unique_ptr<Socket> socket_;
    // The front entry is the one being written; it stays there until it completes.
    std::deque<Write> writes_;
};

}  // namespace

StreamConnectionPtr makeUnixStreamConnection(std::string path, UnixStreamOptions options) {
    return std::make_shared<UnixStreamConnection>(std::move(path), options.endOfStreamFails);
}

}  // namespace platform
