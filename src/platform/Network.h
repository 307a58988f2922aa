#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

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

// A TCP listener. It binds when started, so a taken port is reported as `failed` before it was
// ever `ready`. Callbacks run on the queue given to `start()`, which must outlive the listener;
// after the last reference is dropped nothing more is reported.
class StreamListener {
public:
    using StateHandler = std::function<void(ListenerState, std::error_code)>;
    // New connections arrive not started; dropping one closes it.
    using ConnectionHandler = std::function<void(StreamConnectionPtr)>;

    virtual ~StreamListener() = default;
    // Null removes the handler.
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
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
