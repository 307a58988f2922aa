#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

class BonjourAdvertiser;
class HelperLog;

// The TCP command server: listens on the first candidate port that can be taken, advertises it,
// and serves one command per connection, strictly one at a time on its I/O context's thread
// (the handler may block it for half a minute).
class CommandServer {
public:
    // `caller` is the peer's address, IPv4-mapped IPv6 as IPv4, without its port.
    using Handler = std::function<nlohmann::json(const nlohmann::json& request, const std::string& caller)>;

    struct Options {
        std::vector<uint16_t> candidatePorts;
        // A connection that has not sent its request by then is closed.
        double readTimeout = 10.0;
        // Tests listen on the loopback address only.
        bool loopbackOnly = false;
    };

    CommandServer(asio::io_context& io, HelperLog& log, BonjourAdvertiser& advertiser, Handler handler,
                  Options options);
    ~CommandServer();

    // Takes the first port that yields a listener; false, with one log line, when none does.
    bool start();
    std::optional<uint16_t> port() const { return port_; }

    // "address:port", or "[address]:port" for IPv6.
    static std::string endpointText(const asio::ip::tcp::endpoint& endpoint);
    // The address alone, IPv4-mapped IPv6 as IPv4.
    static std::string addressText(const asio::ip::tcp::endpoint& endpoint);

private:
    class Connection;

    bool listenOn(uint16_t port);
    void acceptNext();

    HelperLog& log_;
    BonjourAdvertiser& advertiser_;
    Handler handler_;
    Options options_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    std::optional<uint16_t> port_;
    std::shared_ptr<bool> alive_;
};

}  // namespace corvix
