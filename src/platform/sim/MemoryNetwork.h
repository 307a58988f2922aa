#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Network.h"
#include "platform/PendingAccepts.h"

namespace platform {

// One end of an in-memory byte stream for tests. Bytes sent on one end arrive at the other;
// every callback is handed to the end's queue (a virtual one), so nothing happens until the
// test runs it. Test controls stand in for what the system would report.
class MemoryConnection final : public StreamConnection, public std::enable_shared_from_this<MemoryConnection> {
public:
    // `hostA` is the address of end A as end B sees it, and the other way round.
    static std::pair<std::shared_ptr<MemoryConnection>, std::shared_ptr<MemoryConnection>> makePair(
        std::string hostA = "192.168.1.10", std::string hostB = "192.168.1.2");

    ~MemoryConnection() override;

    void setStateHandler(StateHandler handler) override;
    void start(QueuePtr queue) override;
    void receive(size_t minimum, size_t maximum, ReceiveHandler handler) override;
    void send(Bytes data, SendCompletion completion) override;
    void finishSending(SendCompletion completion) override;
    void cancel() override;
    ConnectionState state() const override;
    std::string remoteHost() const override { return remoteHost_; }
    // `none` until started, then what the test set (`other` unless told).
    LinkKind linkKind() const override;
    // None until started; then the path the test set, else one of the set kind with this end's
    // and the peer's hosts on port 0.
    std::optional<ConnectionPath> path() const override;

    // --- test controls ---
    // Whether `start()` reports preparing and ready by itself (the default).
    void setAutoReady(bool autoReady);
    // Reports a state as the system would; `failed` and `cancelled` also fail what is pending.
    void report(ConnectionState state, std::error_code error = {});
    // Keeps send completions back (a slow link) until released; the bytes still go over.
    void holdSendCompletions(bool hold);
    void releaseSendCompletions();
    size_t heldSendCompletions() const;
    // The test's side of the stream, usable without starting this end.
    void write(const Bytes& bytes);
    Bytes takeReceived();
    // Ends this side's writing, as a peer closing its socket does.
    void endWriting();
    // The interface kind this end reports once started.
    void setLinkKind(LinkKind kind);
    // The whole path this end reports once started (its kind also becomes the link kind);
    // none makes a started connection report no path.
    void setPath(std::optional<ConnectionPath> path);

    // The other end, while it exists.
    std::shared_ptr<MemoryConnection> peer() const;
    // The other end closed, cancelled or ended its writing.
    bool peerEnded() const;
    bool isStarted() const;
    bool isCancelled() const;
    // The `maximum` of every receive asked for, in order.
    std::vector<size_t> receiveMaximums() const;
    // Every byte handed to `send()`, in order.
    Bytes sentBytes() const;
    size_t sendCount() const;

private:
    struct Shared;
    MemoryConnection(std::shared_ptr<Shared> shared, int side, std::string remoteHost);
    struct Pending {
        size_t maximum = 0;
        ReceiveHandler handler;
    };

    // All private helpers run with the pair's mutex held.
    void postLocked(Task task);
    void deliverStateLocked(ConnectionState state, std::error_code error = {});
    void incomingLocked(const Bytes& bytes);
    void peerEndedLocked();
    void serveReceiveLocked();
    void failPendingLocked(std::error_code error);
    std::shared_ptr<MemoryConnection> peerLocked() const;

    std::shared_ptr<Shared> shared_;
    int side_;
    std::string remoteHost_;
    LinkKind linkKind_ = LinkKind::other;
    bool pathSet_ = false;
    std::optional<ConnectionPath> path_;

    StateHandler handler_;
    QueuePtr queue_;
    bool autoReady_ = true;
    bool started_ = false;
    ConnectionState state_ = ConnectionState::setup;
    bool cancelled_ = false;
    bool finalReported_ = false;
    std::error_code failure_;
    Bytes inbound_;
    bool peerEnded_ = false;
    std::optional<Pending> pending_;
    bool holdSends_ = false;
    std::vector<SendCompletion> heldSends_;
    std::vector<size_t> receiveMaximums_;
    Bytes sent_;
    size_t sendCount_ = 0;
};

class MemoryNetworkStack;

// A listener of the in-memory stack. It reports ready (or, for an occupied port, failed) on
// start unless the test reports states itself.
class MemoryListener final : public StreamListener, public std::enable_shared_from_this<MemoryListener> {
public:
    MemoryListener(MemoryNetworkStack& stack, TcpParameters parameters, uint16_t requestedPort);

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(ConnectionHandler handler) override;
    void setAcceptBounds(AcceptBounds bounds, RefusalHandler refused) override;
    void setAwaitedHosts(std::vector<std::string> hosts) override { pending_.setAwaited(std::move(hosts)); }
    void start(Queue& queue) override;
    void cancel() override;
    std::optional<uint16_t> port() const override;

    // --- test controls ---
    // Tells the refusal handler, as the system's listener does when it could not take one.
    void refuse(AcceptRefusal why, const std::string& host, std::error_code error = {});
    // Connections delivered and not yet handed to the handler.
    size_t pendingCount() const { return pending_.waiting(); }
    void report(ListenerState state, std::error_code error = {});
    // Hands a new connection to the handler on the listener's queue.
    void deliver(StreamConnectionPtr connection);
    uint16_t requestedPort() const { return requestedPort_; }
    const TcpParameters& parameters() const { return parameters_; }
    bool isStarted() const;
    bool isCancelled() const;
    bool hasStateHandler() const;

private:
    MemoryNetworkStack& stack_;
    TcpParameters parameters_;
    uint16_t requestedPort_;
    mutable std::mutex mutex_;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
    RefusalHandler refusalHandler_;
    PendingAccepts pending_;
    Queue* queue_ = nullptr;
    bool cancelled_ = false;
    std::optional<uint16_t> boundPort_;
};

class MemoryNetworkStack final : public NetworkStack {
public:
    StreamListenerPtr makeTcpListener(const TcpParameters& parameters, uint16_t port, std::error_code* error) override;

    // --- test controls ---
    // While set, building a listener on a port for which it holds fails with `error`.
    void failConstruction(std::function<bool(uint16_t port)> when,
                          std::error_code error = std::make_error_code(std::errc::invalid_argument));
    // A listener started on an occupied port reports failed before it is ever ready.
    void occupy(uint16_t port);
    void release(uint16_t port);
    bool isOccupied(uint16_t port) const;
    void setAutoReady(bool autoReady);
    bool autoReady() const;
    // The port the system hands out for the next request of port 0.
    uint16_t assignPort();

    // A tablet dials in from `fromHost`: the connection goes to the newest started listener
    // that is not cancelled. Gives the tablet's end, or null when nothing listens.
    std::shared_ptr<MemoryConnection> connect(const std::string& fromHost = "192.168.1.10");

    std::vector<std::shared_ptr<MemoryListener>> listeners() const;
    std::shared_ptr<MemoryListener> lastListener() const;
    // Every port asked for, including failed constructions.
    std::vector<uint16_t> requestedPorts() const;

private:
    mutable std::mutex mutex_;
    std::function<bool(uint16_t)> failWhen_;
    std::error_code failError_;
    std::set<uint16_t> occupied_;
    bool autoReady_ = true;
    uint16_t nextEphemeral_ = 49152;
    std::vector<std::shared_ptr<MemoryListener>> listeners_;
    std::vector<uint16_t> requested_;
};

}  // namespace platform
