#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/GatheredSend.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/Eventually.h"
#include "support/OpenDescriptors.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A blocking client socket on 127.0.0.1, standing in for the tablet.
struct Client {
    int fd = -1;
    explicit Client(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
        timeval tv{5, 0};
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    void write(const Bytes& bytes) const {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    Bytes read(size_t count) const {
        Bytes out;
        uint8_t buf[4096];
        while (out.size() < count) {
            const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// Collects what a listener and its connections report, across threads.
template <class T>
class Inbox {
public:
    void push(T value) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        cv_.notify_all();
    }
    bool waitFor(size_t count, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return items_.size() >= count; });
    }
    std::vector<T> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<T> items_;
};

constexpr TcpParameters kControl{true, false, TcpParameters::ServiceClass::responsiveData};

class AsioNetworkTest : public ::testing::Test {
protected:
    // A listener on a system-chosen port, ready, handing its connections to `accepted`.
    StreamListenerPtr readyListener(Queue& queue) {
        std::error_code error;
        auto listener = stack.makeTcpListener(kControl, 0, &error);
        EXPECT_TRUE(listener) << error.message();
        listener->setStateHandler([this](ListenerState s, std::error_code) { listenerStates.push(s); });
        listener->setNewConnectionHandler([this](StreamConnectionPtr c) { accepted.push(std::move(c)); });
        listener->start(queue);
        EXPECT_TRUE(listenerStates.waitFor(1));
        EXPECT_EQ(listenerStates.items().front(), ListenerState::ready);
        return listener;
    }

    StreamConnectionPtr acceptOne(size_t index = 0) {
        EXPECT_TRUE(accepted.waitFor(index + 1));
        auto all = accepted.items();
        return all.size() > index ? all[index] : nullptr;
    }

    AsioExecutor executor{1};
    AsioNetworkStack stack;
    Inbox<ListenerState> listenerStates;
    Inbox<StreamConnectionPtr> accepted;
};

TEST_F(AsioNetworkTest, TakenPortFailsBeforeReadyAndFreedPortBindsAgain) {
    auto queue = executor.makeSerialQueue("com.lumaro.test.listener");
    auto first = readyListener(*queue);
    uint16_t port = *first->port();
    ASSERT_NE(port, 0);

    Inbox<std::pair<ListenerState, std::error_code>> second;
    std::error_code error;
    auto clash = stack.makeTcpListener(kControl, port, &error);
    ASSERT_TRUE(clash);
    clash->setStateHandler([&](ListenerState s, std::error_code e) { second.push({s, e}); });
    clash->start(*queue);
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(second.items()[0].first, ListenerState::failed);
    EXPECT_EQ(second.items()[0].second, std::make_error_code(std::errc::address_in_use));

    first.reset();
    clash.reset();
    // Once freed, the port is the system's to hand out: a test running beside this one may get
    // it as its own ephemeral port before the listener binds it again. A listener that cannot
    // bind a freed port fails every time; one that lost the port to another socket gets a fresh
    // one and tries once more.
    for (int attempt = 0;; ++attempt) {
        Inbox<std::pair<ListenerState, std::error_code>> third;
        auto again = stack.makeTcpListener(kControl, port, &error);
        ASSERT_TRUE(again);
        again->setStateHandler([&](ListenerState s, std::error_code e) { third.push({s, e}); });
        again->start(*queue);
        ASSERT_TRUE(third.waitFor(1));
        const auto [state, why] = third.items()[0];
        if (state == ListenerState::failed && why == std::errc::address_in_use && attempt < 4) {
            again.reset();
            listenerStates.clear();
            auto fresh = readyListener(*queue);
            port = *fresh->port();
            continue;  // `fresh` frees its port at the end of this turn
        }
        EXPECT_EQ(state, ListenerState::ready) << why.message();
        EXPECT_EQ(again->port(), port);
        again->cancel();
        ASSERT_TRUE(third.waitFor(2));
        EXPECT_EQ(third.items()[1].first, ListenerState::cancelled);
        break;
    }
}

TEST_F(AsioNetworkTest, AcceptedConnectionHasTheControlOptionsAndAnIPv4Address) {
    auto queue = executor.makeSerialQueue("com.lumaro.test.listener");
    auto listener = readyListener(*queue);
    Client client(*listener->port());
    ASSERT_GE(client.fd, 0);
    auto connection = acceptOne();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->remoteHost(), "127.0.0.1");
    EXPECT_EQ(connection->state(), ConnectionState::setup);

    const int fd = nativeSocketOf(*connection);
    int noDelay = 0;
    socklen_t len = sizeof noDelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
    EXPECT_EQ(noDelay, 1);
    int tos = 0;
    len = sizeof tos;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &len), 0);
    EXPECT_EQ(tos, 0x48);
    // Its local end sits on the loopback interface; once closed it has none.
    EXPECT_EQ(connection->linkKind(), LinkKind::loopback);
    const auto path = connection->path();
    ASSERT_TRUE(path && path->local && path->remote);
    EXPECT_EQ(path->kind, LinkKind::loopback);
    EXPECT_EQ(path->local->host, "127.0.0.1");
    EXPECT_EQ(path->remote->host, "127.0.0.1");
    EXPECT_NE(path->remote->port, 0);
    connection->cancel();
    EXPECT_EQ(connection->linkKind(), LinkKind::none);
    EXPECT_EQ(connection->path(), std::nullopt);
}

TEST_F(AsioNetworkTest, CallbacksRunOnTheConnectionsOwnQueueAndReadsAreBounded) {
    auto listenerQueue = executor.makeSerialQueue("com.lumaro.test.listener");
    auto listener = readyListener(*listenerQueue);
    Client client(*listener->port());
    auto connection = acceptOne();
    ASSERT_TRUE(connection);

    auto queue = executor.makeSerialQueue("com.lumaro.tcp");
    Inbox<ConnectionState> states;
    std::atomic<bool> allOnQueue{true};
    connection->setStateHandler([&](ConnectionState s, std::error_code) {
        if (!queue->isCurrent()) allOnQueue = false;
        states.push(s);
    });
    connection->start(queue);
    ASSERT_TRUE(states.waitFor(2));
    EXPECT_EQ(states.items(), (std::vector<ConnectionState>{ConnectionState::preparing, ConnectionState::ready}));

    const size_t total = 300'000;
    Bytes payload(total);
    for (size_t i = 0; i < total; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    std::thread writer([&] { client.write(payload); });

    Inbox<size_t> sizes;
    Bytes received;
    std::function<void()> next = [&] {
        connection->receive(1, 1 << 20, [&](Bytes data, bool, std::error_code error) {
            if (!queue->isCurrent()) allOnQueue = false;
            if (error) return;
            received.insert(received.end(), data.begin(), data.end());
            sizes.push(data.size());
            if (received.size() < total) next();
        });
    };
    next();
    writer.join();
    ASSERT_TRUE(states.waitFor(2));
    lumaro::test::eventually(
        [&] {
            bool done = false;
            queue->sync([&] { done = received.size() >= total; });
            return done;
        },
        5.0);
    queue->sync([&] { EXPECT_EQ(received, payload); });
    for (size_t n : sizes.items()) EXPECT_LE(n, AsioNetworkStack::kMaxReceiveBytes);
    EXPECT_TRUE(allOnQueue);
    connection->setStateHandler(nullptr);
}

TEST_F(AsioNetworkTest, PeerClosingEndsTheStreamAndSendsStillComplete) {
    auto queue = executor.makeSerialQueue("com.lumaro.tcp");
    auto listener = readyListener(*queue);
    auto client = std::make_unique<Client>(*listener->port());
    auto connection = acceptOne();
    connection->start(queue);

    Inbox<std::pair<bool, bool>> reads;  // (isComplete, error)
    client->write({1, 2, 3});
    connection->receive(1, 65536, [&](Bytes data, bool complete, std::error_code error) {
        EXPECT_EQ(data, (Bytes{1, 2, 3}));
        reads.push({complete, static_cast<bool>(error)});
    });
    ASSERT_TRUE(reads.waitFor(1));
    client->close();
    connection->receive(1, 65536, [&](Bytes data, bool complete, std::error_code error) {
        EXPECT_TRUE(data.empty());
        reads.push({complete, static_cast<bool>(error)});
    });
    ASSERT_TRUE(reads.waitFor(2));
    EXPECT_EQ(reads.items()[1], std::make_pair(true, false));

    // Writing into a closed peer fails sooner or later; every completion arrives regardless.
    Inbox<bool> completions;
    for (int i = 0; i < 200; ++i) {
        connection->send(Bytes(32 * 1024, 0x55), [&](std::error_code e) { completions.push(static_cast<bool>(e)); });
    }
    ASSERT_TRUE(completions.waitFor(200));
}

TEST_F(AsioNetworkTest, AGatheredSendArrivesAsHeadThenBodyInOrderWithPlainSends) {
    auto listenerQueue = executor.makeSerialQueue("com.lumaro.test.listener");
    auto listener = readyListener(*listenerQueue);
    Client client(*listener->port());
    auto connection = acceptOne();
    ASSERT_TRUE(connection);
    auto queue = executor.makeSerialQueue("com.lumaro.tcp");
    Inbox<ConnectionState> states;
    connection->setStateHandler([&](ConnectionState s, std::error_code) { states.push(s); });
    connection->start(queue);
    ASSERT_TRUE(states.waitFor(2));
    Bytes body(100'000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 13);
    auto* gathered = dynamic_cast<GatheredSend*>(connection.get());
    ASSERT_TRUE(gathered);
    Inbox<std::error_code> completions;
    connection->send({9, 9}, [&](std::error_code e) { completions.push(e); });
    gathered->sendGathered({1, 2, 3}, body, [&](std::error_code e) { completions.push(e); });
    gathered->sendGathered({4}, {}, [&](std::error_code e) { completions.push(e); });
    Bytes expected = {9, 9, 1, 2, 3};
    expected.insert(expected.end(), body.begin(), body.end());
    expected.push_back(4);
    EXPECT_EQ(client.read(expected.size()), expected);
    ASSERT_TRUE(completions.waitFor(3));
    for (const auto& e : completions.items()) EXPECT_FALSE(e);
    connection->setStateHandler(nullptr);
}

TEST_F(AsioNetworkTest, CancelCompletesEverySendAndReportsCancelledLast) {
    auto queue = executor.makeSerialQueue("com.lumaro.tcp");
    auto listener = readyListener(*queue);
    Client client(*listener->port());
    auto connection = acceptOne();
    Inbox<ConnectionState> states;
    connection->setStateHandler([&](ConnectionState s, std::error_code) { states.push(s); });
    connection->start(queue);
    ASSERT_TRUE(states.waitFor(2));

    // The client never reads, so these pile up in the socket and behind it.
    Inbox<std::error_code> completions;
    for (int i = 0; i < 100; ++i) {
        connection->send(Bytes(64 * 1024, 0xAA), [&](std::error_code e) { completions.push(e); });
    }
    Inbox<std::error_code> readEnd;
    connection->receive(1, 65536, [&](Bytes, bool, std::error_code e) { readEnd.push(e); });
    connection->cancel();
    connection->cancel();
    ASSERT_TRUE(completions.waitFor(100));
    ASSERT_TRUE(readEnd.waitFor(1));
    EXPECT_TRUE(readEnd.items()[0]);
    const auto all = completions.items();
    EXPECT_TRUE(all.back()) << "the last sends cannot have gone out";
    ASSERT_TRUE(states.waitFor(3));
    EXPECT_EQ(states.items().back(), ConnectionState::cancelled);
    EXPECT_EQ(connection->state(), ConnectionState::cancelled);

    Inbox<std::error_code> late;
    connection->send({1}, [&](std::error_code e) { late.push(e); });
    ASSERT_TRUE(late.waitFor(1));
    EXPECT_EQ(late.items()[0], std::make_error_code(std::errc::operation_canceled));
    // States are reported on the connection's queue: whatever came after the cancel has run.
    queue->sync([] {});
    EXPECT_EQ(states.items().size(), 3u) << "nothing after cancelled";
}

TEST_F(AsioNetworkTest, ResetByPeerReportsFailed) {
    auto queue = executor.makeSerialQueue("com.lumaro.tcp");
    auto listener = readyListener(*queue);
    Client client(*listener->port());
    auto connection = acceptOne();
    Inbox<std::pair<ConnectionState, std::error_code>> states;
    connection->setStateHandler([&](ConnectionState s, std::error_code e) { states.push({s, e}); });
    connection->start(queue);
    ASSERT_TRUE(states.waitFor(2));
    Inbox<bool> reads;
    connection->receive(1, 65536, [&](Bytes, bool, std::error_code e) { reads.push(static_cast<bool>(e)); });
    client.reset();
    ASSERT_TRUE(states.waitFor(3));
    EXPECT_EQ(states.items()[2].first, ConnectionState::failed);
    EXPECT_EQ(states.items()[2].second, std::make_error_code(std::errc::connection_reset));
    ASSERT_TRUE(reads.waitFor(1));
    EXPECT_TRUE(reads.items()[0]);
}

TEST_F(AsioNetworkTest, DroppedConnectionsAndListenersGiveTheirDescriptorsBack) {
    auto queue = executor.makeSerialQueue("com.lumaro.tcp");
    size_t before = 0;
    {
        // The event loops open their own descriptors on first use; count after that, without
        // the three this block holds (the listener, the client and the accepted socket), as
        // those close on the loops in their own time.
        auto listener = readyListener(*queue);
        Client client(*listener->port());
        acceptOne()->start(queue);
        before = openDescriptorCount() - 3;
        accepted.clear();
        listenerStates.clear();
    }
    {
        auto listener = readyListener(*queue);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<Client>(*listener->port()));
        ASSERT_TRUE(accepted.waitFor(20));
        auto all = accepted.items();
        for (size_t i = 0; i < all.size(); i += 2) all[i]->start(queue);  // half started, half not
        all.clear();
        accepted.clear();
    }
    lumaro::test::eventually([&] { return openDescriptorCount() <= before; }, 5.0);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(AsioNetworkTest, VirtualQueuesGetTheirCallbacksAsTasks) {
    TestClock clock;
    VirtualExecutor virtualExecutor(clock);
    auto queue = virtualExecutor.makeSerialQueue("com.lumaro.tcp");
    std::error_code error;
    auto listener = stack.makeTcpListener(kControl, 0, &error);
    std::vector<ListenerState> states;
    std::vector<StreamConnectionPtr> connections;
    listener->setStateHandler([&](ListenerState s, std::error_code) { states.push_back(s); });
    listener->setNewConnectionHandler([&](StreamConnectionPtr c) { connections.push_back(c); });
    listener->start(virtualExecutor.mainQueue());
    ASSERT_TRUE(virtualExecutor.runUntil([&] { return !states.empty(); }));
    Client client(*listener->port());
    client.write({9, 8, 7});
    ASSERT_TRUE(virtualExecutor.runUntil([&] { return !connections.empty(); }));
    auto connection = connections[0];
    connection->start(queue);
    Bytes got;
    bool onQueue = false;
    connection->receive(1, 65536, [&](Bytes data, bool, std::error_code) {
        onQueue = queue->isCurrent();
        got = data;
    });
    ASSERT_TRUE(virtualExecutor.runUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, (Bytes{9, 8, 7}));
    EXPECT_TRUE(onQueue);
    connection.reset();
    connections.clear();
    listener.reset();
}

}  // namespace
}  // namespace platform
