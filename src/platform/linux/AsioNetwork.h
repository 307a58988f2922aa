#pragma once

#include <memory>

#include "platform/Network.h"

namespace platform {

class LoopThread;

// TCP on standalone Asio. Listeners and not-yet-started connections live on one I/O thread of
// the stack; a connection started on a queue of the AsioExecutor moves its socket onto that
// queue's own event loop (or, for a pooled queue, onto its strand of the link loop), so its
// reads and writes complete on the connection's queue. On any other queue (the VirtualExecutor
// of a test) the socket stays on the I/O thread and every callback is handed to the queue. A
// listener closes at once what its accept bounds do not let wait for its queue.
class AsioNetworkStack final : public NetworkStack {
public:
    AsioNetworkStack();
    ~AsioNetworkStack() override;

    static AsioNetworkStack& shared();

    StreamListenerPtr makeTcpListener(const TcpParameters& parameters, uint16_t port, std::error_code* error) override;

    // The most bytes one receive hands over, whatever the caller asks for.
    static constexpr size_t kMaxReceiveBytes = 65'536;

private:
    // The stack's own event loop, which its listeners and connections keep alive.
    std::shared_ptr<LoopThread> io_;
};

// The socket behind a connection that this stack made, for tests that check its options.
int nativeSocketOf(const StreamConnection& connection);

}  // namespace platform
