#include "platform/sim/MemoryNetwork.h"

#include <algorithm>

namespace platform {

namespace {
std::error_code cancelledError() { return std::make_error_code(std::errc::operation_canceled); }
}  // namespace

struct MemoryConnection::Shared {
    std::mutex mutex;
    std::weak_ptr<MemoryConnection> ends[2];
};

std::pair<std::shared_ptr<MemoryConnection>, std::shared_ptr<MemoryConnection>> MemoryConnection::makePair(
    std::string hostA, std::string hostB) {
    auto shared = std::make_shared<Shared>();
    std::shared_ptr<MemoryConnection> a(new MemoryConnection(shared, 0, std::move(hostB)));
    std::shared_ptr<MemoryConnection> b(new MemoryConnection(shared, 1, std::move(hostA)));
    shared->ends[0] = a;
    shared->ends[1] = b;
    return {a, b};
}

MemoryConnection::MemoryConnection(std::shared_ptr<Shared> shared, int side, std::string remoteHost)
    : shared_(std::move(shared)), side_(side), remoteHost_(std::move(remoteHost)) {}

MemoryConnection::~MemoryConnection() {
    std::lock_guard lock(shared_->mutex);
    if (auto peer = shared_->ends[1 - side_].lock()) peer->peerEndedLocked();
}

std::shared_ptr<MemoryConnection> MemoryConnection::peerLocked() const { return shared_->ends[1 - side_].lock(); }

void MemoryConnection::postLocked(Task task) {
    if (queue_) queue_->async(std::move(task));
}

void MemoryConnection::deliverStateLocked(ConnectionState state, std::error_code error) {
    if (state_ != ConnectionState::cancelled) state_ = state;
    postLocked([self = shared_from_this(), state, error] {
        StateHandler handler;
        {
            std::lock_guard lock(self->shared_->mutex);
            if (self->finalReported_) return;
            if (state == ConnectionState::cancelled) self->finalReported_ = true;
            handler = self->handler_;
        }
        if (handler) handler(state, error);
        if (state == ConnectionState::cancelled) {
            std::lock_guard lock(self->shared_->mutex);
            self->handler_ = nullptr;
        }
    });
}

void MemoryConnection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(shared_->mutex);
    handler_ = std::move(handler);
}

void MemoryConnection::start(QueuePtr queue) {
    std::lock_guard lock(shared_->mutex);
    if (started_ || cancelled_) return;
    started_ = true;
    queue_ = std::move(queue);
    if (autoReady_) {
        deliverStateLocked(ConnectionState::preparing);
        deliverStateLocked(ConnectionState::ready);
    }
}

LinkKind MemoryConnection::linkKind() const {
    std::lock_guard lock(shared_->mutex);
    if (!started_) return LinkKind::none;
    if (pathSet_) return path_ ? path_->kind : LinkKind::none;
    return linkKind_;
}

void MemoryConnection::setLinkKind(LinkKind kind) {
    std::lock_guard lock(shared_->mutex);
    linkKind_ = kind;
    if (pathSet_ && path_) path_->kind = kind;
}

std::optional<ConnectionPath> MemoryConnection::path() const {
    std::lock_guard lock(shared_->mutex);
    if (!started_) return std::nullopt;
    if (pathSet_) return path_;
    ConnectionPath path{linkKind_, std::nullopt, Endpoint{remoteHost_, 0}};
    if (auto peer = peerLocked()) path.local = Endpoint{peer->remoteHost_, 0};
    return path;
}

void MemoryConnection::setPath(std::optional<ConnectionPath> path) {
    std::lock_guard lock(shared_->mutex);
    pathSet_ = true;
    path_ = std::move(path);
}

ConnectionState MemoryConnection::state() const {
    std::lock_guard lock(shared_->mutex);
    return state_;
}

void MemoryConnection::receive(size_t, size_t maximum, ReceiveHandler handler) {
    std::lock_guard lock(shared_->mutex);
    receiveMaximums_.push_back(maximum);
    if (cancelled_ || failure_) {
        const std::error_code error = cancelled_ ? cancelledError() : failure_;
        postLocked([handler = std::move(handler), error] { handler({}, false, error); });
        return;
    }
    pending_ = Pending{maximum, std::move(handler)};
    serveReceiveLocked();
}

void MemoryConnection::serveReceiveLocked() {
    if (!pending_) return;
    if (!inbound_.empty()) {
        const size_t n = std::min(std::max<size_t>(pending_->maximum, 1), inbound_.size());
        Bytes data(inbound_.begin(), inbound_.begin() + static_cast<ptrdiff_t>(n));
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<ptrdiff_t>(n));
        auto handler = std::move(pending_->handler);
        pending_.reset();
        postLocked(
            [handler = std::move(handler), data = std::move(data)]() mutable { handler(std::move(data), false, {}); });
    } else if (peerEnded_) {
        auto handler = std::move(pending_->handler);
        pending_.reset();
        postLocked([handler = std::move(handler)] { handler({}, true, {}); });
    }
}

void MemoryConnection::send(Bytes data, SendCompletion completion) {
    std::unique_lock lock(shared_->mutex);
    ++sendCount_;
    if (cancelled_ || failure_) {
        const std::error_code error = cancelled_ ? cancelledError() : failure_;
        if (!completion) return;
        if (!queue_) {
            // Never started: there is no queue to complete on, so it completes at once.
            lock.unlock();
            completion(error);
            return;
        }
        postLocked([completion = std::move(completion), error] { completion(error); });
        return;
    }
    sent_.insert(sent_.end(), data.begin(), data.end());
    if (auto peer = peerLocked()) peer->incomingLocked(data);
    if (holdSends_) {
        heldSends_.push_back(std::move(completion));
    } else if (completion) {
        postLocked([completion = std::move(completion)] { completion({}); });
    }
}

void MemoryConnection::finishSending(SendCompletion completion) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!cancelled_ && !failure_) {
            if (auto peer = peerLocked()) peer->peerEndedLocked();
        }
    }
    send({}, std::move(completion));
}

void MemoryConnection::failPendingLocked(std::error_code error) {
    if (pending_) {
        auto handler = std::move(pending_->handler);
        pending_.reset();
        postLocked([handler = std::move(handler), error] { handler({}, false, error); });
    }
    auto held = std::move(heldSends_);
    heldSends_.clear();
    for (auto& c : held) {
        if (c) postLocked([c = std::move(c), error] { c(error); });
    }
}

void MemoryConnection::cancel() {
    std::lock_guard lock(shared_->mutex);
    if (cancelled_) return;
    cancelled_ = true;
    failPendingLocked(cancelledError());
    deliverStateLocked(ConnectionState::cancelled);
    if (auto peer = peerLocked()) peer->peerEndedLocked();
}

void MemoryConnection::incomingLocked(const Bytes& bytes) {
    if (cancelled_) return;
    inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    serveReceiveLocked();
}

void MemoryConnection::peerEndedLocked() {
    if (peerEnded_) return;
    peerEnded_ = true;
    serveReceiveLocked();
}

void MemoryConnection::setAutoReady(bool autoReady) {
    std::lock_guard lock(shared_->mutex);
    autoReady_ = autoReady;
}

void MemoryConnection::report(ConnectionState state, std::error_code error) {
    std::lock_guard lock(shared_->mutex);
    if (state == ConnectionState::failed && !failure_) {
        failure_ = error ? error : std::make_error_code(std::errc::io_error);
        failPendingLocked(failure_);
    }
    if (state == ConnectionState::cancelled) {
        cancelled_ = true;
        failPendingLocked(cancelledError());
    }
    deliverStateLocked(state, error);
}

void MemoryConnection::holdSendCompletions(bool hold) {
    std::lock_guard lock(shared_->mutex);
    holdSends_ = hold;
}

void MemoryConnection::releaseSendCompletions() {
    std::lock_guard lock(shared_->mutex);
    auto held = std::move(heldSends_);
    heldSends_.clear();
    for (auto& c : held) {
        if (c) postLocked([c = std::move(c)] { c({}); });
    }
}

size_t MemoryConnection::heldSendCompletions() const {
    std::lock_guard lock(shared_->mutex);
    return heldSends_.size();
}

void MemoryConnection::write(const Bytes& bytes) {
    std::lock_guard lock(shared_->mutex);
    if (cancelled_) return;
    if (auto peer = peerLocked()) peer->incomingLocked(bytes);
}

Bytes MemoryConnection::takeReceived() {
    std::lock_guard lock(shared_->mutex);
    Bytes out;
    out.swap(inbound_);
    return out;
}

void MemoryConnection::endWriting() {
    std::lock_guard lock(shared_->mutex);
    if (auto peer = peerLocked()) peer->peerEndedLocked();
}

std::shared_ptr<MemoryConnection> MemoryConnection::peer() const {
    std::lock_guard lock(shared_->mutex);
    return peerLocked();
}
bool MemoryConnection::peerEnded() const {
    std::lock_guard lock(shared_->mutex);
    return peerEnded_;
}
bool MemoryConnection::isStarted() const {
    std::lock_guard lock(shared_->mutex);
    return started_;
}
bool MemoryConnection::isCancelled() const {
    std::lock_guard lock(shared_->mutex);
    return cancelled_;
}
std::vector<size_t> MemoryConnection::receiveMaximums() const {
    std::lock_guard lock(shared_->mutex);
    return receiveMaximums_;
}
Bytes MemoryConnection::sentBytes() const {
    std::lock_guard lock(shared_->mutex);
    return sent_;
}
size_t MemoryConnection::sendCount() const {
    std::lock_guard lock(shared_->mutex);
    return sendCount_;
}

// ---------------------------------------------------------------------------------------------

MemoryListener::MemoryListener(MemoryNetworkStack& stack, TcpParameters parameters, uint16_t requestedPort)
    : stack_(stack), parameters_(parameters), requestedPort_(requestedPort) {}

void MemoryListener::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void MemoryListener::setNewConnectionHandler(ConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    connectionHandler_ = std::move(handler);
}

void MemoryListener::setAcceptBounds(AcceptBounds bounds, RefusalHandler refused) {
    pending_.setBounds(bounds);
    std::lock_guard lock(mutex_);
    refusalHandler_ = std::move(refused);
}

void MemoryListener::refuse(AcceptRefusal why, const std::string& host, std::error_code error) {
    RefusalHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = refusalHandler_;
    }
    if (handler) handler(why, host, error);
}

void MemoryListener::start(Queue& queue) {
    {
        std::lock_guard lock(mutex_);
        if (queue_) return;
        queue_ = &queue;
    }
    if (!stack_.autoReady()) return;
    if (requestedPort_ != 0 && stack_.isOccupied(requestedPort_)) {
        report(ListenerState::failed, std::make_error_code(std::errc::address_in_use));
        return;
    }
    report(ListenerState::ready);
}

void MemoryListener::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
    }
    report(ListenerState::cancelled);
}

std::optional<uint16_t> MemoryListener::port() const {
    std::lock_guard lock(mutex_);
    return boundPort_;
}

void MemoryListener::report(ListenerState state, std::error_code error) {
    if (state == ListenerState::ready && !port()) {
        // Asked outside our lock: the stack takes its own lock and then ours.
        const uint16_t bound = requestedPort_ != 0 ? requestedPort_ : stack_.assignPort();
        std::lock_guard lock(mutex_);
        if (!boundPort_) boundPort_ = bound;
    }
    std::lock_guard lock(mutex_);
    if (!queue_) return;
    queue_->async([self = shared_from_this(), state, error] {
        StateHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->stateHandler_;
        }
        if (handler) handler(state, error);
    });
}

void MemoryListener::deliver(StreamConnectionPtr connection) {
    {
        std::lock_guard lock(mutex_);
        if (!queue_) return;
    }
    const std::string host = connection->remoteHost();
    if (const auto refusal = pending_.admit(host)) {
        connection->cancel();
        refuse(*refusal, host, {});
        return;
    }
    // Off the books once the handler has it, or when the task is dropped unrun.
    auto books =
        std::shared_ptr<void>(nullptr, [self = shared_from_this(), host](void*) { self->pending_.taken(host); });
    std::lock_guard lock(mutex_);
    queue_->async([self = shared_from_this(), connection = std::move(connection), books]() mutable {
        ConnectionHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            if (self->cancelled_) return;
            handler = self->connectionHandler_;
        }
        books.reset();
        if (handler) handler(std::move(connection));
    });
}

bool MemoryListener::isStarted() const {
    std::lock_guard lock(mutex_);
    return queue_ != nullptr;
}
bool MemoryListener::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}
bool MemoryListener::hasStateHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(stateHandler_);
}

// ---------------------------------------------------------------------------------------------

StreamListenerPtr MemoryNetworkStack::makeTcpListener(const TcpParameters& parameters, uint16_t port,
                                                      std::error_code* error) {
    std::lock_guard lock(mutex_);
    requested_.push_back(port);
    if (failWhen_ && failWhen_(port)) {
        if (error) *error = failError_;
        return nullptr;
    }
    auto listener = std::make_shared<MemoryListener>(*this, parameters, port);
    listeners_.push_back(listener);
    return listener;
}

void MemoryNetworkStack::failConstruction(std::function<bool(uint16_t)> when, std::error_code error) {
    std::lock_guard lock(mutex_);
    failWhen_ = std::move(when);
    failError_ = std::move(error);
}

void MemoryNetworkStack::occupy(uint16_t port) {
    std::lock_guard lock(mutex_);
    occupied_.insert(port);
}
void MemoryNetworkStack::release(uint16_t port) {
    std::lock_guard lock(mutex_);
    occupied_.erase(port);
}
bool MemoryNetworkStack::isOccupied(uint16_t port) const {
    std::lock_guard lock(mutex_);
    return occupied_.count(port) != 0;
}
void MemoryNetworkStack::setAutoReady(bool autoReady) {
    std::lock_guard lock(mutex_);
    autoReady_ = autoReady;
}
bool MemoryNetworkStack::autoReady() const {
    std::lock_guard lock(mutex_);
    return autoReady_;
}
uint16_t MemoryNetworkStack::assignPort() {
    std::lock_guard lock(mutex_);
    return nextEphemeral_++;
}

std::shared_ptr<MemoryConnection> MemoryNetworkStack::connect(const std::string& fromHost) {
    std::shared_ptr<MemoryListener> target;
    {
        std::lock_guard lock(mutex_);
        for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it) {
            if ((*it)->isStarted() && !(*it)->isCancelled() && (*it)->port()) {
                target = *it;
                break;
            }
        }
    }
    if (!target) return nullptr;
    auto [tablet, hub] = MemoryConnection::makePair(fromHost, "127.0.0.1");
    target->deliver(hub);
    return tablet;
}

std::vector<std::shared_ptr<MemoryListener>> MemoryNetworkStack::listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_;
}

std::shared_ptr<MemoryListener> MemoryNetworkStack::lastListener() const {
    std::lock_guard lock(mutex_);
    return listeners_.empty() ? nullptr : listeners_.back();
}

std::vector<uint16_t> MemoryNetworkStack::requestedPorts() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

}  // namespace platform
