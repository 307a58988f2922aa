/*
 * Listens on the first candidate port that opens, publishes it and serves one command per
 * connection. acceptNext() keeps one accept waiting and gives each allowed peer a Connection,
 * which reads once, passes the request to the handler and writes its reply. Connections and
 * pending callbacks can outlive the server, so they share the alive_ flag, which the destructor
 * clears, and look at it before touching the server. The handler runs inside the read callback, so
 * the thread running it does nothing else until the reply is ready.
 */
#include "helper/CommandServer.h"

#include <array>
#include <asio.hpp>

#include "helper/BonjourAdvertiser.h"
#include "helper/HelperConstants.h"
#include "helper/HelperLog.h"
#include "helper/HelperRequest.h"
#include "helper/PeerAddressFilter.h"

namespace corvix {

namespace {

using asio::ip::tcp;

// Keeps fractions of a second, which a cast to whole seconds would lose.
asio::steady_timer::duration toDuration(double seconds) {
    return std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// One accepted connection: one read, one reply, closed.
class CommandServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    // The flag is copied as a shared pointer, so it can still be read when server_ no longer
    // refers to a live object.
    Connection(CommandServer& server, tcp::socket socket, tcp::endpoint peer)
        : server_(server),
          socket_(std::move(socket)),
          peer_(std::move(peer)),
          timeout_(socket_.get_executor()),
          alive_(server.alive_) {}

    // Must be called on an object held by a shared_ptr. Both callbacks hold `self`, which keeps
    // the connection and its buffer alive while the read is pending.
    void start() {
        auto self = shared_from_this();
        // Limits the wait for the request only; received() cancels it, so the handler's time and
        // the write are not counted.
        timeout_.expires_after(toDuration(server_.options_.readTimeout));
        timeout_.async_wait([self](const asio::error_code& error) {
            if (!error) self->close();
        });
        socket_.async_read_some(asio::buffer(buffer_), [self](const asio::error_code& error, std::size_t size) {
            self->received(error, size);
        });
    }

private:
    void received(const asio::error_code& error, std::size_t size) {
        timeout_.cancel();
        // The flag comes first because the lines below use server_. A closed socket means that the
        // timeout won, and there is nobody left to answer.
        if (!*alive_ || !socket_.is_open()) return;
        if (error) {
            // A peer that closes without a word is no fault worth a line.
            if (error != asio::error::eof && error != asio::error::operation_aborted) {
                server_.log_.log("收包出错：" + error.message());
            }
            close();
            return;
        }
        if (size == 0) {
            close();
            return;
        }
        const auto request = HelperRequest::parse(std::string_view(buffer_.data(), size));
        if (const auto text = HelperRequest::commandText(request)) {
            server_.log_.log("收到命令 " + escapedForLog(*text) + "（来自 " + endpointText(peer_) + "）");
        }
        // Kept in a member because async_write only refers to the bytes, which must last until its
        // callback.
        reply_ = HelperRequest::encodeReply(server_.handler_(request, addressText(peer_)));
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(reply_),
                          [self](const asio::error_code&, std::size_t) { self->close(); });
    }

    // May run on a socket that the peer or the timeout has already ended, so errors are ignored.
    // Closing also ends a pending read, whose callback then finds the socket closed.
    void close() {
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    CommandServer& server_;
    tcp::socket socket_;
    tcp::endpoint peer_;
    asio::steady_timer timeout_;
    std::shared_ptr<bool> alive_;
    std::array<char, HelperRequest::maxBytes> buffer_{};
    std::string reply_;
};

// Opens nothing yet; start() does that.
CommandServer::CommandServer(asio::io_context& io, HelperLog& log, BonjourAdvertiser& advertiser, Handler handler,
                             Options options)
    : log_(log),
      advertiser_(advertiser),
      handler_(std::move(handler)),
      options_(std::move(options)),
      acceptor_(io),
      retry_(io),
      alive_(std::make_shared<bool>(true)) {}

CommandServer::~CommandServer() {
    *alive_ = false;
    // Closing and cancelling only queue the aborted callbacks. They run after this object is gone
    // and find the flag already false.
    asio::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
}

std::string CommandServer::endpointText(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    const std::string port = std::to_string(endpoint.port());
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
    return address.to_string() + ":" + port;
}

// Leaves out the port, which differs from one connection to the next, because the handler needs a
// text that names the device each time.
std::string CommandServer::addressText(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

// Leaves acceptor_ listening on success and closed on failure. `error` is shared by the tries, so
// the log line tells of the last one.
bool CommandServer::listenOn(uint16_t port) {
    asio::error_code error;
    const auto tryListen = [&](const tcp::endpoint& endpoint) {
        acceptor_.close(error);  // what an earlier try left open
        error.clear();
        acceptor_.open(endpoint.protocol(), error);
        // Lets a restarted helper bind its port while old connections linger in TIME_WAIT. Like
        // v6_only below, it has to be set before bind.
        if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error && endpoint.protocol() == tcp::v6()) {
            // One socket for both families; IPv4 peers arrive in their mapped form.
            acceptor_.set_option(asio::ip::v6_only(false), error);
        }
        if (!error) acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
        return !error;
    };
    bool listening = false;
    if (options_.loopbackOnly) {
        listening = tryListen(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    } else {
        listening = tryListen(tcp::endpoint(tcp::v6(), port));
        // A port in use is not tried again over IPv4; the next candidate gets its turn instead.
        if (!listening && error != asio::error::address_in_use) {
            // No IPv6 on this machine: IPv4 alone.
            listening = tryListen(tcp::endpoint(tcp::v4(), port));
        }
    }
    if (!listening) {
        log_.log("端口 " + std::to_string(port) + " 起不来（" + error.message() + "），试下一个");
        asio::error_code ignored;
        acceptor_.close(ignored);
    }
    return listening;
}

bool CommandServer::start() {
    for (const uint16_t candidate : options_.candidatePorts) {
        if (!listenOn(candidate)) continue;
        // Read back from the socket, since a candidate of 0 lets the system choose the port.
        port_ = acceptor_.local_endpoint().port();
        log_.log("助手已就绪：端口 " + std::to_string(*port_) + "（" + std::string(helperVersion) + "）");
        // The socket is already listening, so a client that connects at once waits in its queue
        // until acceptNext() runs.
        advertiser_.publish(*port_);
        acceptNext();
        return true;
    }
    log_.log("❌ 所有候选端口都起不来，助手不可用");
    return false;
}

// Each callback arms exactly one successor, directly or through the retry timer; with none the
// server would fall silent, with two the accepts would pile up.
void CommandServer::acceptNext() {
    auto alive = alive_;
    acceptor_.async_accept([this, alive](const asio::error_code& error, tcp::socket socket) {
        // Read through the captured copy, because `this` may already be gone.
        if (!*alive) return;
        if (error) {
            if (error == asio::error::operation_aborted) return;
            // The listener itself stays; accepting resumes after a pause so that a lack of
            // descriptors does not spin.
            log_.log("监听失败：" + error.message());
            retry_.expires_after(std::chrono::seconds(1));
            retry_.async_wait([this, alive](const asio::error_code& waitError) {
                if (!waitError && *alive) acceptNext();
            });
            return;
        }
        asio::error_code peerError;
        // Fails when the peer has left again before its turn; such a socket is closed like one the
        // filter rejects.
        const auto peer = socket.remote_endpoint(peerError);
        if (!peerError && PeerAddressFilter::allows(peer.address())) {
            std::make_shared<Connection>(*this, std::move(socket), peer)->start();
        } else {
            asio::error_code ignored;
            socket.close(ignored);
        }
        // Reached for refused peers too. start() only begins asynchronous work, so the next accept
        // does not wait for this connection.
        acceptNext();
    });
}

}  // namespace corvix
