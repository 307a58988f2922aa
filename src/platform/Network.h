#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Executor.h"
#include "platform/StreamConnection.h"

namespace platform {

struct TcpParameters {
    enum class ServiceClass { bestEffort, responsiveData };
    bool noDelay = false;
    bool tls = false;
    ServiceClass serviceClass = ServiceClass::bestEffort;
    bool operator==(const TcpParameters&) const = default;
};

enum class ListenerState { setup, waiting, ready, failed, cancelled };

// "ready", "failed(<reason>)", ...
std::string describe(ListenerState state, const std::error_code& error = {});

// What a listener keeps of the connections it accepted and has not handed to its new-connection
// handler yet (they wait for the listener's queue, which may be busy): at most `pending` in all
// and `pendingPerHost` from one host; 0 sets no bound. `keptForAwaited` of the `pending` are kept
// for the hosts the listener's owner awaits (`StreamListener::setAwaitedHosts`): a flood from
// other hosts fills only the rest.
struct AcceptBounds {
    size_t pending = 0;
    size_t pendingPerHost = 0;
    size_t keptForAwaited = 0;
};

// Why a listener closed a connection at once instead of handing it on, or could not take one:
// a bound above, no descriptor left for it, or anything else that failed while setting it up.
enum class AcceptRefusal { tooManyPending, tooManyFromHost, noDescriptors, setupFailed };

// A TCP listener. It binds when started, so a taken port is reported as `failed` before it was
// ever `ready`. Callbacks run on the queue given to `start()`, which must outlive the listener;
// after the last reference is dropped nothing more is reported.
class StreamListener {
public:
    using StateHandler = std::function<void(ListenerState, std::error_code)>;
    // New connections arrive not started; dropping one closes it.
    using ConnectionHandler = std::function<void(StreamConnectionPtr)>;
    // Told of each connection refused before it reached the handler, with its host (empty when
    // none was taken). Called on the stack's own thread, not the queue: it must not block.
    using RefusalHandler = std::function<void(AcceptRefusal, const std::string& host, std::error_code)>;

    virtual ~StreamListener() = default;
    // Null removes the handler.
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
    // Before `start()`; without it nothing is bounded.
    virtual void setAcceptBounds(AcceptBounds bounds, RefusalHandler refused) = 0;
    // The hosts whose connections may use the share of the bound kept for them; any thread.
    virtual void setAwaitedHosts(std::vector<std::string> hosts) = 0;
    virtual void start(Queue& queue) = 0;
    // Stops accepting and reports `cancelled`.
    virtual void cancel() = 0;
    // The bound port once ready.
    virtual std::optional<uint16_t> port() const = 0;
};

using StreamListenerPtr = std::shared_ptr<StreamListener>;

class NetworkStack {
public:
    virtual ~NetworkStack() = default;
    // Port 0 asks the system for one. Gives null, with the reason in `error`, when the listener
    // cannot be built at all.
    virtual StreamListenerPtr makeTcpListener(const TcpParameters& parameters, uint16_t port,
                                              std::error_code* error) = 0;
};

}  // namespace platform
