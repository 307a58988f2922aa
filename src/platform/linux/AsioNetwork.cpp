/*
 * Accepts TCP connections on an I/O thread and carries their reads, writes and state changes to
 * the queue an owner names. Two handle classes, one for connections and one for listeners, pass
 * their calls to a shared core, and destroying a handle detaches its core and closes the socket.
 * The cores post socket work to an event loop, and its pending handlers hold the core until they
 * have run. An accepted connection is counted as pending until its task on the listener's queue
 * runs, and does nothing until its owner calls start(). Members under the mutex are shared between
 * threads; the rest belongs to the loop once the core has started.
 */
#include "platform/linux/AsioNetwork.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <deque>
#include <mutex>

#include "platform/GatheredSend.h"
#include "platform/PendingAccepts.h"
#include "platform/linux/AsioQueueExecutor.h"
#include "platform/linux/InterfaceLinkKind.h"
#include "platform/linux/LoopThread.h"
#include "platform/linux/SystemInterfaceLister.h"

namespace platform {

using asio::ip::tcp;

namespace {

using IoThreadPtr = std::shared_ptr<LoopThread>;

// A dual-stack socket shows an IPv4 peer as a mapped IPv6 address. Unwrapping it gives such a peer
// the same text as on a plain IPv4 socket, which matters because pending accepts are counted by
// this string.
std::string numericHost(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// Options are applied on a best-effort basis: no result is looked at, so a connection goes on
// without an option that the system refuses.
void applyParameters(tcp::socket& socket, const TcpParameters& parameters) {
    const int fd = socket.native_handle();
    if (parameters.noDelay) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // DSCP fills the upper six bits of the byte: AF21 is 18, and 18 << 2 is 72, or 0x48. Both the
    // IPv4 and the IPv6 option are tried, since the socket may be of either family and an IPv6 one
    // may carry IPv4.
    if (parameters.serviceClass == TcpParameters::ServiceClass::responsiveData) {
        // Responsive data travels as DSCP AF21, as the system's service class does.
        const int tos = 0x48;
        ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    }
}

// Asio's own system category does not compare equal to std::errc values; owners and tests do.
std::error_code normalized(const asio::error_code& ec) {
    // Only the category changes; the errno value stays. Errors of Asio's other categories, such as
    // end of file, pass through as they are.
    if (ec && ec.category() == asio::system_category()) return {ec.value(), std::generic_category()};
    return ec;
}

std::error_code cancelledError() { return std::make_error_code(std::errc::operation_canceled); }
std::error_code notStartedError() { return std::make_error_code(std::errc::not_connected); }

// Holds the socket for AsioTcpConnection and may outlive it, because each posted or pending
// operation keeps a shared pointer to the core. Public methods may come from other threads, so
// they touch only what mutex_ guards and post the rest to the loop.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    ConnectionCore(IoThreadPtr io, tcp::socket socket) : io_(std::move(io)) {
        // The peer is read once, before the socket is handed on, because a closed or reset socket
        // can no longer name it. host_ stays empty if that fails and does not change afterwards,
        // so host() needs no lock.
        asio::error_code ec;
        const auto remote = socket.remote_endpoint(ec);
        if (!ec) host_ = numericHost(remote.address());
        socket_ = std::make_unique<tcp::socket>(std::move(socket));
    }

    void setStateHandler(StreamConnection::StateHandler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    void start(QueuePtr queue) {
        std::lock_guard lock(mutex_);
        // Only the first start with a queue counts. After cancel() or detach() the socket is
        // closed or about to be, so starting would report states for a dead connection.
        if (started_ || cancelRequested_ || detached_ || !queue) return;
        started_ = true;
        queue_ = std::move(queue);
        // No operation is pending yet, so the socket can still change loops: onto the queue's
        // own loop, or onto its strand of the executor's link loop.
        if (auto own = asioExecutorOf(*queue_)) {
            asio::error_code ec;
            // assign() below needs to know whether the descriptor is IPv4 or IPv6. If that can't
            // be found out, the socket simply stays on the I/O thread's loop.
            const auto protocol = socket_->local_endpoint(ec).protocol();
            if (!ec) {
                // release() gives up the descriptor without closing it, so a socket on the other
                // loop can adopt it. If the adoption fails nobody owns the descriptor and it is
                // closed here; the unopened socket still becomes socket_, and later operations on
                // it end in an error.
                const int fd = socket_->release(ec);
                if (!ec) {
                    auto moved = std::make_unique<tcp::socket>(*own);
                    moved->assign(protocol, fd, ec);
                    if (ec) ::close(fd);
                    socket_ = std::move(moved);
                }
            }
        }
        executor_ = socket_->get_executor();
        // Posted while mutex_ is still held: receive(), send() and cancel() can see started_ only
        // afterwards, so their work queues up behind preparing and ready.
        asio::post(executor_, [self = shared_from_this()] {
            self->deliverState(ConnectionState::preparing);
            self->deliverState(ConnectionState::ready);
        });
    }

    void receive(size_t maximum, StreamConnection::ReceiveHandler handler) {
        std::unique_lock lock(mutex_);
        if (!started_) {
            // Without a queue the answer comes at once on the caller's thread. The lock goes
            // first, since the handler may call back into this object and the mutex is not
            // recursive.
            lock.unlock();
            handler({}, false, notStartedError());
            return;
        }
        asio::post(executor_, [self = shared_from_this(), maximum, handler = std::move(handler)]() mutable {
            self->doReceive(maximum, std::move(handler));
        });
    }

    // `content` and `body` leave as one write. With `finish` set no bytes are sent; the entry
    // marks where in the order of writes the sending side shuts down.
    void send(Bytes content, StreamConnection::SendCompletion completion, bool finish, Bytes body = {}) {
        std::unique_lock lock(mutex_);
        if (!started_) {
            lock.unlock();
            if (completion) completion(notStartedError());
            return;
        }
        asio::post(executor_, [self = shared_from_this(), content = std::move(content), body = std::move(body),
                               completion = std::move(completion), finish]() mutable {
            self->enqueueWrite(std::move(content), std::move(body), std::move(completion), finish);
        });
    }

    void cancel() {
        std::lock_guard lock(mutex_);
        if (cancelRequested_) return;
        cancelRequested_ = true;
        // Before start no operation is pending and there is no queue to report to, so the socket
        // closes right here and only state() shows it. Afterwards the socket belongs to the loop
        // and must be closed there.
        if (!started_) {
            asio::error_code ec;
            socket_->close(ec);
            state_ = ConnectionState::cancelled;
            return;
        }
        asio::post(executor_, [self = shared_from_this()] { self->closeOnLoop(); });
    }

    // The owner let go: nothing more is reported and the socket closes.
    void detach() {
        {
            std::lock_guard lock(mutex_);
            handler_ = nullptr;
            detached_ = true;
        }
        // Called outside the block above because cancel() locks the same mutex. By now detached_
        // is set, so whatever the closing reports is dropped in toOwner().
        cancel();
    }

    ConnectionState state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    std::string host() const { return host_; }
    int nativeHandle() const {
        // start() may replace socket_, hence the lock even for this read.
        std::lock_guard lock(mutex_);
        return socket_->native_handle();
    }

private:
    struct PendingWrite {
        Bytes data;
        Bytes body;  // written right after `data` in the same gathered write
        StreamConnection::SendCompletion completion;
        // Such an entry shuts down the sending side instead of writing its buffers.
        bool finish = false;
    };

    // Hands a callback to the owner's queue unless the owner has let go.
    void toOwner(Task task) {
        // detached_ is looked at when a task is queued, not when it runs. A task queued just
        // before detach() still runs, which is why the state task below reads handler_ again
        // instead of carrying a copy.
        std::lock_guard lock(mutex_);
        if (detached_ || !queue_) return;
        queue_->async(std::move(task));
    }

    void deliverState(ConnectionState state, std::error_code error = {}) {
        {
            std::lock_guard lock(mutex_);
            // The state changes here, ahead of the report, so state() may already say failed while
            // the handler has yet to hear of it. Once cancelled it stays so, whatever is delivered
            // later.
            if (state_ != ConnectionState::cancelled) state_ = state;
        }
        toOwner([self = shared_from_this(), state, error] {
            StreamConnection::StateHandler handler;
            {
                std::lock_guard lock(self->mutex_);
                // Cancelled is the last state the handler hears: a report that comes up on the
                // queue behind it is dropped.
                if (self->finalReported_) return;
                if (state == ConnectionState::cancelled) self->finalReported_ = true;
                handler = self->handler_;
            }
            // Called on a copy and without the lock, so the handler may cancel the connection or
            // set another handler from inside the call.
            if (handler) handler(state, error);
            if (state == ConnectionState::cancelled) {
                std::lock_guard lock(self->mutex_);
                self->handler_ = nullptr;  // owners often capture themselves in it
            }
        });
    }

    void complete(StreamConnection::SendCompletion completion, std::error_code error) {
        if (!completion) return;
        toOwner([completion = std::move(completion), error] { completion(error); });
    }

    void complete(StreamConnection::ReceiveHandler handler, Bytes data, bool isComplete, std::error_code error) {
        toOwner([handler = std::move(handler), data = std::move(data), isComplete, error]() mutable {
            handler(std::move(data), isComplete, error);
        });
    }

    // Everything below runs on the socket's loop.

    void doReceive(size_t maximum, StreamConnection::ReceiveHandler handler) {
        // A receive posted before the close but run after it still gets an answer rather than
        // being left waiting.
        if (closed_) {
            complete(std::move(handler), {}, false, cancelledError());
            return;
        }
        // Allocated at the first receive, so a connection that never reads costs no buffer; later
        // receives use it again.
        if (readBuffer_.empty()) readBuffer_.resize(AsioNetworkStack::kMaxReceiveBytes);
        // Keeps the read between 1 and 65,536 bytes: a maximum of 0 becomes 1, 4,096 stays, and
        // 100,000 becomes 65,536. A read of zero bytes would complete at once and pass for data
        // received.
        const size_t limit = std::clamp<size_t>(maximum, 1, readBuffer_.size());
        socket_->async_read_some(
            asio::buffer(readBuffer_.data(), limit),
            [self = shared_from_this(), handler = std::move(handler)](const asio::error_code& ec, size_t n) mutable {
                if (!ec) {
                    Bytes data(self->readBuffer_.begin(), self->readBuffer_.begin() + static_cast<ptrdiff_t>(n));
                    self->complete(std::move(handler), std::move(data), false, {});
                } else if (ec == asio::error::eof) {
                    // The peer has finished sending, which is no failure: the receive is complete
                    // with no error, and this side may go on writing.
                    self->complete(std::move(handler), {}, true, {});
                } else if (self->closed_ || ec == asio::error::operation_aborted) {
                    self->complete(std::move(handler), {}, false, cancelledError());
                } else {
                    // The receive is answered before the state turns to failed, so the owner's
                    // queue sees the cause first and the state after it.
                    self->complete(std::move(handler), {}, false, normalized(ec));
                    self->fail(normalized(ec));
                }
            });
    }

    void enqueueWrite(Bytes data, Bytes body, StreamConnection::SendCompletion completion, bool finish) {
        // After a failed read or write nothing more is sent; later sends are answered with the
        // first failure, or with cancelled once the socket is closed.
        if (closed_ || failure_) {
            complete(std::move(completion), closed_ ? cancelledError() : failure_);
            return;
        }
        writes_.push_back({std::move(data), std::move(body), std::move(completion), finish});
        // One write is in flight at a time. async_write may take several partial writes, and a
        // second one started meanwhile could mix its bytes into the first.
        if (!writing_) writeNext();
    }

    void writeNext() {
        if (writes_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        // Reached only when the entries ahead have been written, so the peer reads them all before
        // the end of the stream. The result is posted, not passed on directly, so that writeNext()
        // and writeDone() do not nest.
        if (writes_.front().finish) {
            asio::error_code ec;
            socket_->shutdown(tcp::socket::shutdown_send, ec);
            asio::post(socket_->get_executor(), [self = shared_from_this(), ec] { self->writeDone(ec); });
            return;
        }
        // The buffers only point into the front entry, which must stay in the deque until
        // writeDone(). Sends that arrive meanwhile are pushed at the back, and that leaves
        // references to existing deque elements valid.
        const PendingWrite& front = writes_.front();
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(front.data), asio::buffer(front.body)};
        asio::async_write(*socket_, buffers,
                          [self = shared_from_this()](const asio::error_code& ec, size_t) { self->writeDone(ec); });
    }

    void writeDone(const asio::error_code& ec) {
        // The front entry is the one that just finished. It is taken off first, so that
        // writeNext() and failAllWrites() see only those still waiting.
        PendingWrite done = std::move(writes_.front());
        writes_.pop_front();
        // A write that succeeded but whose handler runs after the close counts as cancelled. Say
        // three sends are queued and cancel() comes during the first: the first is answered with
        // the cancelled error here, then the other two in order, all behind the cancelled state
        // already on the owner's queue.
        if (!ec && !closed_) {
            complete(std::move(done.completion), {});
            writeNext();
            return;
        }
        const std::error_code error =
            closed_ || ec == asio::error::operation_aborted ? cancelledError() : normalized(ec);
        complete(std::move(done.completion), error);
        failAllWrites(error);
        writing_ = false;
        if (!closed_) fail(error);
    }

    // The queue goes to the owner in one task: a long one costs one hop, not one per write.
    void failAllWrites(const std::error_code& error) {
        if (writes_.empty()) return;
        auto pending = std::make_shared<std::deque<PendingWrite>>();
        // writes_ belongs to the loop while the task runs on the owner's queue, so the entries are
        // moved out before the hop.
        pending->swap(writes_);
        toOwner([pending, error] {
            for (auto& w : *pending) {
                if (w.completion) w.completion(error);
            }
        });
    }

    // The first error wins and is reported once. The socket stays open, since closing is left to
    // cancel() or detach().
    void fail(const std::error_code& error) {
        if (failure_ || closed_) return;
        failure_ = error ? error : std::make_error_code(std::errc::io_error);
        deliverState(ConnectionState::failed, failure_);
    }

    void closeOnLoop() {
        if (closed_) return;
        // Set before the socket closes, so that handlers of the operations this aborts report
        // cancelled and start nothing new.
        closed_ = true;
        asio::error_code ec;
        socket_->close(ec);
        // A write in progress completes through its aborted handler; queued ones finish here.
        if (!writing_) failAllWrites(cancelledError());
        deliverState(ConnectionState::cancelled);
    }

    // Declared ahead of socket_ and so destroyed after it: a socket must not outlive the loop it
    // was made on.
    IoThreadPtr io_;
    std::unique_ptr<tcp::socket> socket_;
    std::string host_;

    // Guards the members from here to finalReported_, and the replacing of socket_ in start().
    mutable std::mutex mutex_;
    StreamConnection::StateHandler handler_;
    QueuePtr queue_;
    asio::any_io_executor executor_;
    ConnectionState state_ = ConnectionState::setup;
    bool started_ = false;
    bool cancelRequested_ = false;
    bool detached_ = false;
    bool finalReported_ = false;

    // Loop-only state.
    std::vector<uint8_t> readBuffer_;
    std::deque<PendingWrite> writes_;
    bool writing_ = false;
    bool closed_ = false;
    std::error_code failure_;
};

// The handle an owner holds. Dropping the last reference closes the connection and stops further
// reports, while the core lives on until its pending handlers have run.
class AsioTcpConnection final : public StreamConnection, public GatheredSend {
public:
    explicit AsioTcpConnection(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}
    ~AsioTcpConnection() override { core_->detach(); }

    void setStateHandler(StateHandler handler) override { core_->setStateHandler(std::move(handler)); }
    void start(QueuePtr queue) override { core_->start(std::move(queue)); }
    // The first size is not passed on: a receive answers with what one read brings, however little
    // that is.
    void receive(size_t, size_t maximum, ReceiveHandler handler) override {
        core_->receive(maximum, std::move(handler));
    }
    void send(Bytes data, SendCompletion completion) override {
        core_->send(std::move(data), std::move(completion), false);
    }
    // Head and body stay separate buffers down to the socket, so they need not be copied into one.
    void sendGathered(Bytes head, Bytes body, StreamConnection::SendCompletion completion) override {
        core_->send(std::move(head), std::move(completion), false, std::move(body));
    }
    void finishSending(SendCompletion completion) override { core_->send({}, std::move(completion), true); }
    void cancel() override { core_->cancel(); }
    ConnectionState state() const override { return core_->state(); }
    std::string remoteHost() const override { return core_->host(); }
    LinkKind linkKind() const override {
        return linkKindOfSocket(core_->nativeHandle(), SystemInterfaceLister::shared());
    }
    std::optional<ConnectionPath> path() const override {
        return pathOfSocket(core_->nativeHandle(), SystemInterfaceLister::shared());
    }

    int nativeHandle() const { return core_->nativeHandle(); }

private:
    std::shared_ptr<ConnectionCore> core_;
};

// Accepts on the stack's I/O loop for AsioTcpListener. acceptor_, retryTimer_ and closed_ are used
// only there once start() has run; what the owner's thread shares with the loop is under mutex_.
class ListenerCore : public std::enable_shared_from_this<ListenerCore> {
public:
    ListenerCore(IoThreadPtr io, TcpParameters parameters, uint16_t port)
        : io_(std::move(io)),
          parameters_(parameters),
          requestedPort_(port),
          acceptor_(io_->context()),
          retryTimer_(io_->context()) {}

    // Opens the socket; binding waits for `start()` so that a taken port shows as a failure.
    bool open(std::error_code* error) {
        asio::error_code ec;
        // With v6_only off, one IPv6 socket takes IPv4 peers too. Where IPv6 can't be opened, a
        // plain IPv4 socket takes its place.
        acceptor_.open(tcp::v6(), ec);
        if (!ec) {
            acceptor_.set_option(asio::ip::v6_only(false), ec);
            dualStack_ = !ec;
            ec.clear();
        } else {
            ec.clear();
            acceptor_.open(tcp::v4(), ec);
        }
        // Lets a restarted program bind its port again while old connections on it are still in
        // TIME_WAIT.
        if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (ec) {
            if (error) *error = normalized(ec);
            return false;
        }
        return true;
    }

    void setStateHandler(StreamListener::StateHandler handler) {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }
    void setConnectionHandler(StreamListener::ConnectionHandler handler) {
        std::lock_guard lock(mutex_);
        connectionHandler_ = std::move(handler);
    }
    void setAwaitedHosts(std::vector<std::string> hosts) { pending_.setAwaited(std::move(hosts)); }
    void setAcceptBounds(AcceptBounds bounds, StreamListener::RefusalHandler handler) {
        pending_.setBounds(bounds);
        std::lock_guard lock(mutex_);
        refusalHandler_ = std::move(handler);
    }

    void start(Queue& queue) {
        {
            std::lock_guard lock(mutex_);
            // A second start is ignored, and so is one after detach(), when nobody is left to
            // report to.
            if (queue_ || detached_) return;
            queue_ = &queue;
        }
        asio::post(io_->context(), [self = shared_from_this()] { self->bindAndListen(); });
    }

    void cancel() {
        // The handlers stay set, so the owner hears cancelled, provided that start() has named a
        // queue; detach() closes without any report.
        asio::post(io_->context(), [self = shared_from_this()] { self->closeOnLoop(true); });
    }

    void detach() {
        {
            std::lock_guard lock(mutex_);
            stateHandler_ = nullptr;
            connectionHandler_ = nullptr;
            refusalHandler_ = nullptr;
            detached_ = true;
        }
        asio::post(io_->context(), [self = shared_from_this()] { self->closeOnLoop(false); });
    }

    // Empty until binding has succeeded. If port 0 was asked for, this gives the one the system
    // picked.
    std::optional<uint16_t> port() const {
        std::lock_guard lock(mutex_);
        return boundPort_;
    }

private:
    void toOwner(Task task) {
        std::lock_guard lock(mutex_);
        if (detached_ || !queue_) return;
        queue_->async(std::move(task));
    }

    void deliverState(ListenerState state, std::error_code error = {}) {
        toOwner([self = shared_from_this(), state, error] {
            StreamListener::StateHandler handler;
            {
                std::lock_guard lock(self->mutex_);
                handler = self->stateHandler_;
            }
            if (handler) handler(state, error);
        });
    }

    void bindAndListen() {
        // cancel() or detach() may have closed the listener between start() and this task.
        if (closed_) return;
        asio::error_code ec;
        const tcp::endpoint endpoint =
            dualStack_ ? tcp::endpoint(tcp::v6(), requestedPort_) : tcp::endpoint(tcp::v4(), requestedPort_);
        acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            deliverState(ListenerState::failed, normalized(ec));
            return;
        }
        const auto local = acceptor_.local_endpoint(ec);
        {
            // Stored before ready is reported, so a handler for that state can already ask for
            // port().
            std::lock_guard lock(mutex_);
            boundPort_ = ec ? std::optional<uint16_t>() : std::optional<uint16_t>(local.port());
        }
        deliverState(ListenerState::ready);
        acceptNext();
    }

    // Keeps one accept pending at a time. Each handler starts the next, directly or through the
    // retry timer, until the listener closes.
    void acceptNext() {
        acceptor_.async_accept([self = shared_from_this()](const asio::error_code& ec, tcp::socket socket) {
            if (self->closed_ || ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors or a connection reset before we took it: try again shortly
                // rather than spinning or giving the listener up.
                if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec.value() == ENOMEM ||
                    ec.value() == ENOBUFS) {
                    self->refused(AcceptRefusal::noDescriptors, {}, normalized(ec));
                }
                self->retryTimer_.expires_after(std::chrono::milliseconds(100));
                self->retryTimer_.async_wait([self](const asio::error_code& waitError) {
                    // Both checks are needed: the timer may have expired, with this handler
                    // already waiting to run, when the close came too late to cancel it.
                    if (!waitError && !self->closed_) self->acceptNext();
                });
                return;
            }
            self->handOn(std::move(socket));
            self->acceptNext();
        });
    }

    // A connection that cannot wait for the queue, or cannot be set up, is closed here and now:
    // it costs nothing more and the listener goes on.
    void handOn(tcp::socket socket) {
        // Declared outside the try block, so that the catch branches can still name the peer they
        // refuse.
        std::string host;
        try {
            asio::error_code ec;
            const auto remote = socket.remote_endpoint(ec);
            if (!ec) host = numericHost(remote.address());
            // Checked before the connection objects are built, so a refused peer costs little more
            // than its descriptor, and that only until the close on the next line.
            if (const auto refusal = pending_.admit(host)) {
                socket.close(ec);
                refused(*refusal, host, {});
                return;
            }
            // Off the books once the handler has it, or when the task is dropped unrun or never
            // made (its deleter runs also when this allocation fails).
            auto books = std::shared_ptr<void>(
                nullptr, [self = shared_from_this(), host](void*) { self->pending_.taken(host); });
            applyParameters(socket, parameters_);
            // From here the connection owns the socket. If the task is dropped or can't be queued,
            // the last reference goes and the destructor closes it; closeRefused() then finds only
            // the moved-from socket and merely reports.
            auto connection =
                std::make_shared<AsioTcpConnection>(std::make_shared<ConnectionCore>(io_, std::move(socket)));
            toOwner([self = shared_from_this(), connection, books]() mutable {
                StreamListener::ConnectionHandler handler;
                {
                    std::lock_guard lock(self->mutex_);
                    handler = self->connectionHandler_;
                }
                // The place is freed before the handler runs, so a slow handler doesn't keep the
                // next peer from being admitted. With no handler set, the connection is closed
                // when this task is destroyed.
                books.reset();
                if (handler) handler(std::move(connection));
            });
        } catch (const std::system_error& e) {
            closeRefused(socket, host, e.code());
        } catch (const std::exception&) {
            // No memory, or the queue could not take the task: this one connection is refused.
            closeRefused(socket, host, std::make_error_code(std::errc::not_enough_memory));
        }
    }

    void closeRefused(tcp::socket& socket, const std::string& host, std::error_code error) {
        asio::error_code ignored;
        socket.close(ignored);
        refused(AcceptRefusal::setupFailed, host, error);
    }

    // Calls the refusal handler directly on the I/O loop, not on the listener's queue, so a
    // handler that blocks holds up accepting. The call is made without the lock, on a copy.
    void refused(AcceptRefusal why, const std::string& host, std::error_code error) {
        StreamListener::RefusalHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (detached_) return;
            handler = refusalHandler_;
        }
        if (handler) handler(why, host, error);
    }

    void closeOnLoop(bool report) {
        if (closed_) return;
        closed_ = true;
        asio::error_code ec;
        // Closing aborts the pending accept, and the next line ends a pending retry. Their
        // handlers hold the core, so it can be freed only after they have run.
        acceptor_.close(ec);
        retryTimer_.cancel();
        if (report) deliverState(ListenerState::cancelled);
    }

    // Must stay ahead of acceptor_ and retryTimer_: both are built from its context and have to be
    // destroyed before it goes.
    IoThreadPtr io_;
    TcpParameters parameters_;
    uint16_t requestedPort_;
    tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    // Set in open(), before start() posts anything, and only read on the loop afterwards.
    bool dualStack_ = false;
    bool closed_ = false;

    mutable std::mutex mutex_;
    StreamListener::StateHandler stateHandler_;
    StreamListener::ConnectionHandler connectionHandler_;
    StreamListener::RefusalHandler refusalHandler_;
    PendingAccepts pending_;
    // Not owned, unlike a connection's queue: the caller must keep it alive until the listener is
    // detached.
    Queue* queue_ = nullptr;
    bool detached_ = false;
    std::optional<uint16_t> boundPort_;
};

// The owner's handle to a listener. Dropping it stops accepting without a report; connections
// already handed over have cores of their own and carry on.
class AsioTcpListener final : public StreamListener {
public:
    explicit AsioTcpListener(std::shared_ptr<ListenerCore> core) : core_(std::move(core)) {}
    ~AsioTcpListener() override { core_->detach(); }

    void setStateHandler(StateHandler handler) override { core_->setStateHandler(std::move(handler)); }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        core_->setConnectionHandler(std::move(handler));
    }
    void setAcceptBounds(AcceptBounds bounds, RefusalHandler refused) override {
        core_->setAcceptBounds(bounds, std::move(refused));
    }
    void setAwaitedHosts(std::vector<std::string> hosts) override { core_->setAwaitedHosts(std::move(hosts)); }
    void start(Queue& queue) override { core_->start(queue); }
    void cancel() override { core_->cancel(); }
    std::optional<uint16_t> port() const override { return core_->port(); }

private:
    std::shared_ptr<ListenerCore> core_;
};

}  // namespace

AsioNetworkStack::AsioNetworkStack() : io_(std::make_shared<LoopThread>("net.io")) {}
AsioNetworkStack::~AsioNetworkStack() = default;

AsioNetworkStack& AsioNetworkStack::shared() {
    // Never deleted, so other static objects may still use the stack while the process exits.
    static auto* stack = new AsioNetworkStack();  // lives for the process
    return *stack;
}

// Returns null, with the reason in `error`, only if the socket can't be opened or set up. A taken
// port shows later, as the failed state after start().
StreamListenerPtr AsioNetworkStack::makeTcpListener(const TcpParameters& parameters, uint16_t port,
                                                    std::error_code* error) {
    auto core = std::make_shared<ListenerCore>(io_, parameters, port);
    if (!core->open(error)) return nullptr;
    return std::make_shared<AsioTcpListener>(std::move(core));
}

// Gives -1 for a connection of another kind, such as a test's own.
int nativeSocketOf(const StreamConnection& connection) {
    if (auto* real = dynamic_cast<const AsioTcpConnection*>(&connection)) return real->nativeHandle();
    return -1;
}

}  // namespace platform
