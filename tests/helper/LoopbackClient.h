#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <optional>
#include <string>

namespace corvix::test {

// One command the way the tablet sends it: connect to 127.0.0.1, write, read to the end.
// Everything is bounded by `timeoutSeconds` so a broken server fails the test instead of
// hanging it.
inline std::optional<std::string> exchange(uint16_t port, const std::string& request, int timeoutSeconds = 10,
                                           bool send = true) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), port}, error);
    if (error) return std::nullopt;
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (send && !request.empty()) asio::write(socket, asio::buffer(request), error);
    if (!send) socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;  // timed out or reset
        return reply;
    }
}

// A port nobody listens on right now.
inline uint16_t freeLoopbackPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

}  // namespace corvix::test
