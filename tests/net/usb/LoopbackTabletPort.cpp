/*
 * Runs a TCP server on a loopback port chosen by the system and wraps each accepted connection in
 * a Peer, which sends the greeting and keeps reading until an error. Peers stay in the list after
 * they close, so an index keeps its meaning for the life of the server. Socket work runs on the io
 * thread, while the test's thread reads results under two locks: one for the list and one inside
 * each Peer.
 */
#include "net/usb/LoopbackTabletPort.h"

#include <array>
#include <asio/write.hpp>

class LoopbackTabletPort::Peer : public std::enable_shared_from_this<Peer> {
public:
    explicit Peer(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

    void start(const std::string& greeting) {
        if (!greeting.empty()) write(greeting);
        read();
    }
    void write(std::string bytes) {
        auto data = std::make_shared<std::string>(std::move(bytes));
        asio::async_write(socket_, asio::buffer(*data),
                          [self = shared_from_this(), data](const asio::error_code&, size_t) {});
    }
    void close() {
        asio::error_code ignored;
        socket_.close(ignored);
    }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    void read() {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                                    std::lock_guard lock(self->mutex_);
                                    if (ec) {
                                        // Any read error counts, so closeConnection() sets this as
                                        // well as a close from the far end.
                                        self->closed_ = true;
                                        return;
                                    }
                                    self->received_.append(self->buffer_.data(), n);
                                    // Called with the lock held, which is fine because asio never
                                    // runs the handler inside async_read_some.
                                    self->read();
                                });
    }

    asio::ip::tcp::socket socket_;
    std::array<char, 4096> buffer_{};
    mutable std::mutex mutex_;
    std::string received_;
    bool closed_ = false;
};

LoopbackTabletPort::LoopbackTabletPort(std::string greeting) : greeting_(std::move(greeting)) {
    io_.run([this] {
        // Port 0 lets the system pick a free one; the real number is read back before the
        // constructor returns.
        acceptor_ = std::make_unique<asio::ip::tcp::acceptor>(
            io_.context(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port_ = acceptor_->local_endpoint().port();
        accept();
    });
}

LoopbackTabletPort::~LoopbackTabletPort() {
    io_.run([this] {
        acceptor_.reset();
        std::lock_guard lock(mutex_);
        for (const auto& peer : peers_) peer->close();
    });
    // The closed peers' last reads end on the loop; wait for them so that none outlives it.
    for (bool done = false; !done;) {
        io_.run([&] {
            std::lock_guard lock(mutex_);
            done = true;
            // A pending handler holds a second reference to its peer, so a count of 1 means that
            // only the list is left.
            for (const auto& peer : peers_) done &= peer.use_count() == 1;
        });
    }
}

void LoopbackTabletPort::accept() {
    acceptor_->async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (ec) return;
        auto peer = std::make_shared<Peer>(std::move(socket));
        {
            std::lock_guard lock(mutex_);
            peers_.push_back(peer);
        }
        peer->start(greeting_);
        if (acceptor_) accept();
    });
}

size_t LoopbackTabletPort::acceptedCount() const {
    std::lock_guard lock(mutex_);
    return peers_.size();
}

std::string LoopbackTabletPort::received(size_t index) const {
    std::lock_guard lock(mutex_);
    // An index not accepted yet gives an empty string rather than an error, so a test can poll.
    return index < peers_.size() ? peers_[index]->received() : std::string();
}

bool LoopbackTabletPort::closedByPeer(size_t index) const {
    std::lock_guard lock(mutex_);
    return index < peers_.size() && peers_[index]->closed();
}

void LoopbackTabletPort::send(size_t index, std::string bytes) {
    std::shared_ptr<Peer> peer;
    {
        std::lock_guard lock(mutex_);
        if (index < peers_.size()) peer = peers_[index];
    }
    // The lock is released before this call: the io thread takes the same mutex in accept(), so
    // holding it while waiting for that thread could deadlock.
    if (peer) io_.run([&] { peer->write(std::move(bytes)); });
}

void LoopbackTabletPort::closeConnection(size_t index) {
    std::shared_ptr<Peer> peer;
    {
        std::lock_guard lock(mutex_);
        if (index < peers_.size()) peer = peers_[index];
    }
    if (peer) io_.run([&] { peer->close(); });
}
