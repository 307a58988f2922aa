#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/TabletTestPeer.h"

namespace {

using M = LumaroMessage;

// A listening socket on an ephemeral loopback port, for one connection; `receiveBuffer` (bytes,
// when not 0) is what an accepted connection takes at most before its writer waits.
int listenOnLoopback(uint16_t& port, int receiveBuffer = 0) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// Accepts one connection on an ephemeral loopback port and echoes every byte back, optionally
// closing after a number of bytes.
class LoopbackEchoServer {
public:
    explicit LoopbackEchoServer(size_t closeAfterBytes = SIZE_MAX) : closeAfter_(closeAfterBytes) {
        listener_ = listenOnLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackEchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    void run() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        uint8_t buffer[16384];
        size_t total = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            size_t keep = static_cast<size_t>(n);
            if (total + keep >= closeAfter_) keep = closeAfter_ - total;
            for (size_t sent = 0; sent < keep;) {
                const ssize_t w = ::send(fd, buffer + sent, keep - sent, MSG_NOSIGNAL);
                if (w <= 0) break;
                sent += static_cast<size_t>(w);
            }
            total += keep;
            if (total >= closeAfter_) break;
        }
        ::close(fd);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    size_t closeAfter_;
    std::thread thread_;
};

TEST(TabletTestPeerTest, MessagesComeBackInOrderThroughAnEchoServer) {
    LoopbackEchoServer server;
    auto peer = TabletTestPeer::connect(server.port());
    ASSERT_TRUE(peer);
    EXPECT_NE(peer->localPort(), 0);

    TransferPacket chunk;
    chunk.op = TransferOp::fileChunk;
    chunk.id = "T";
    chunk.chunkBytes = 48 * 1024;
    const std::vector<LumaroMessage> sent = {
        M::ping(1), M::touchDelta({1.5f, -2.0f}), M::transfer(chunk, Bytes(48 * 1024, 0x42)), M::displayStatus("好"),
        M::pong(1),
    };
    for (const auto& m : sent) ASSERT_TRUE(peer->send(m));
    for (const auto& m : sent) {
        const auto got = peer->receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, m);
    }
    EXPECT_FALSE(peer->receive(0.05)) << "nothing more was sent";
}

TEST(TabletTestPeerTest, ReceiveKindSkipsOtherMessages) {
    LoopbackEchoServer server;
    auto peer = TabletTestPeer::connect(server.port());
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->send(M::cursorPosition({0.1f, 0.2f})));
    ASSERT_TRUE(peer->send(M::cursorPosition({0.3f, 0.4f})));
    ASSERT_TRUE(peer->send(M::pong(9)));
    ASSERT_TRUE(peer->send(M::ping(10)));
    const auto pong = peer->receiveKind(LumaroMessage::Kind::pong);
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, M::pong(9));
    // The echo of the ping may lag behind the pong's; the skipped positions must not return.
    EXPECT_EQ(peer->receive(), M::ping(10));
    EXPECT_TRUE(peer->drain(0.05).empty());
}

TEST(TabletTestPeerTest, RawBytesAndTheServerClosing) {
    const Bytes frame = {0, 0, 0, 5, 16, 0, 0, 0, 7};
    LoopbackEchoServer server(frame.size());
    auto peer = TabletTestPeer::connect(server.port());
    ASSERT_TRUE(peer);
    // Sent in two writes; the frame comes back whole and then the server closes.
    ASSERT_TRUE(peer->sendRaw(std::span<const uint8_t>(frame.data(), 3)));
    ASSERT_TRUE(peer->sendRaw(std::span<const uint8_t>(frame.data() + 3, frame.size() - 3)));
    EXPECT_EQ(peer->receive(), M::ping(7));
    EXPECT_TRUE(peer->waitForClose());
    EXPECT_TRUE(peer->peerClosed());
    EXPECT_FALSE(peer->receive(0.05));
}

// Accepts one connection with a small receive buffer and reads `readBytes` of it, 16 KiB every
// 5 ms (an app that reads slowly but steadily), then stops reading until it is destroyed.
class PacedReaderServer {
public:
    explicit PacedReaderServer(size_t readBytes) : readBytes_(readBytes) {
        listener_ = listenOnLoopback(port_, 16 * 1024);
        thread_ = std::thread([this] { run(); });
    }
    ~PacedReaderServer() {
        done_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    void run() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        uint8_t buffer[16384];
        for (size_t total = 0; total < readBytes_ && !done_;) {
            const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, readBytes_ - total), 0);
            if (n <= 0) break;
            total += static_cast<size_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(fd);
    }

    size_t readBytes_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A raw write fails only when the other side takes nothing for the time-out: one that reads
// slowly but steadily for far longer than that gets all of it, one that stops reading does not.
TEST(TabletTestPeerTest, ARawWriteWaitsForAReaderThatKeepsReadingAndGivesUpOnOneThatStops) {
    // Far more than the socket buffers hold, so most of it waits for the reader: at its pace
    // that takes well over the time-out.
    const Bytes bytes(8 * 1024 * 1024, 0x5a);
    constexpr double kTimeout = 1.0;
    struct Case {
        const char* name;
        size_t readBytes;
        bool whole;
    };
    for (const Case& c : {Case{"keeps reading", bytes.size(), true}, Case{"stops reading", 256 * 1024, false}}) {
        SCOPED_TRACE(c.name);
        PacedReaderServer server(c.readBytes);
        auto peer = TabletTestPeer::connect(server.port());
        ASSERT_TRUE(peer);
        const auto from = std::chrono::steady_clock::now();
        EXPECT_EQ(peer->sendRaw(bytes, kTimeout), c.whole);
        if (c.whole) {
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
            EXPECT_GT(took, kTimeout) << "the reader kept up: this case shows nothing";
        }
    }
}

TEST(TabletTestPeerTest, ConnectingToAClosedPortFails) {
    uint16_t port;
    {
        LoopbackEchoServer server;
        port = server.port();
        auto peer = TabletTestPeer::connect(port);  // lets the server's accept return
        ASSERT_TRUE(peer);
    }
    EXPECT_FALSE(TabletTestPeer::connect(port, 0.5));
}

}  // namespace
