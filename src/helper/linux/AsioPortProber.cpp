/*
 * Tests a port by connecting to it on loopback and closing at once.
 */
#include "helper/linux/AsioPortProber.h"

#include <asio.hpp>
#include <chrono>

namespace corvix {

bool AsioPortProber::connects(uint16_t port, double timeout) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    bool connected = false;
    const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(), port);
    socket.async_connect(target, [&](const asio::error_code& error) { connected = !error; });
    // Returns early once the connect finishes; after a timeout the handler never runs, so
    // connected stays false.
    io.run_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout)));
    asio::error_code ignored;
    socket.close(ignored);
    return connected;
}

}  // namespace corvix
