#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/Base64.h"
#include "platform/Executor.h"

namespace platform {

// The states a stream connection reports, in the order a healthy one passes through them.
enum class ConnectionState { setup, preparing, ready, waiting, failed, cancelled };

// The kind of network interface a connection's local end sits on: none while it has no local
// end yet, the loopback interface (which also carries the USB tunnels), Wi-Fi, wired Ethernet,
// or any other kind.
enum class LinkKind { none, loopback, wifi, wiredEthernet, other };

// One end of a connection: a numeric host and a port (0 for an end without one).
struct Endpoint {
    std::string host;
    uint16_t port = 0;
    // "host:port", the form the link log lines show.
    std::string text() const { return host + ":" + std::to_string(port); }
    bool operator==(const Endpoint&) const = default;
};

// The network path a connection runs over: the kind of interface its local end sits on, and
// both ends where the system knows them.
struct ConnectionPath {
    LinkKind kind = LinkKind::other;
    std::optional<Endpoint> local;
    std::optional<Endpoint> remote;
    bool operator==(const ConnectionPath&) const = default;
};

// "ready", "failed(<reason>)", ...: the form the link log lines show.
std::string describe(ConnectionState state, const std::error_code& error = {});

// A byte-stream connection that reports its progress to one state handler and completes every
// receive and send on the queue it was started on. Built after the platform's network
// connections so that the same owners can take a TCP link or a tunnel handed over already
// connected. Safe to call from any thread.
class StreamConnection {
public:
    using StateHandler = std::function<void(ConnectionState, std::error_code)>;
    // `data` may be empty; `isComplete` means the peer finished sending.
    using ReceiveHandler = std::function<void(Bytes data, bool isComplete, std::error_code)>;
    using SendCompletion = std::function<void(std::error_code)>;

    virtual ~StreamConnection() = default;

    // Null removes the handler; states reported while none is set are not replayed.
    virtual void setStateHandler(StateHandler handler) = 0;
    // Connects and reports the states on `queue`. A connection that is already ready moves its
    // callbacks to `queue` and reports `ready` again, so a new owner sees it come up.
    virtual void start(QueuePtr queue) = 0;
    // Completes once at least `minimum` (and at most `maximum`) bytes arrived, the peer
    // finished, or an error happened.
    virtual void receive(size_t minimum, size_t maximum, ReceiveHandler handler) = 0;
    // Completes once all of `data` was written or the write failed.
    virtual void send(Bytes data, SendCompletion completion) = 0;
    // Closes the sending direction once the sends before it are written.
    virtual void finishSending(SendCompletion completion) = 0;
    // Idempotent; pending receives and sends complete with an error, then `cancelled` is
    // reported once.
    virtual void cancel() = 0;

    virtual ConnectionState state() const = 0;
    // The peer's host as text, empty when the endpoint has none (a Unix-domain socket).
    virtual std::string remoteHost() const = 0;
    // Read afresh on each call. A connection that cannot know (a test's stand-in) has none.
    virtual LinkKind linkKind() const { return LinkKind::none; }
    // The current path, read afresh; none while the connection has no local end (not yet
    // connected, or closed). A connection that knows only its link kind gives that alone.
    virtual std::optional<ConnectionPath> path() const {
        const LinkKind kind = linkKind();
        if (kind == LinkKind::none) return std::nullopt;
        return ConnectionPath{kind, std::nullopt, std::nullopt};
    }
};

using StreamConnectionPtr = std::shared_ptr<StreamConnection>;

}  // namespace platform
