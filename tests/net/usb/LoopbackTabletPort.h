#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/usb/TestIoThread.h"

// The tablet's end of one port: a TCP server on 127.0.0.1 that the fake usbmux service splices
// tunnels to. Each accepted connection is greeted with `greeting`, and everything it receives
// is kept.
class LoopbackTabletPort {
public:
    explicit LoopbackTabletPort(std::string greeting = {});
    ~LoopbackTabletPort();
    LoopbackTabletPort(const LoopbackTabletPort&) = delete;
    LoopbackTabletPort& operator=(const LoopbackTabletPort&) = delete;

    uint16_t port() const { return port_; }
    size_t acceptedCount() const;
    // What connection `index` (in the order accepted) has received so far.
    std::string received(size_t index = 0) const;
    // Whether the Mac side of connection `index` has closed it.
    bool closedByPeer(size_t index = 0) const;
    void send(size_t index, std::string bytes);
    // The tablet closes connection `index`, as its app does when it quits.
    void closeConnection(size_t index);

private:
    class Peer;

    void accept();

    TestIoThread io_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    uint16_t port_ = 0;
    const std::string greeting_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Peer>> peers_;
};
