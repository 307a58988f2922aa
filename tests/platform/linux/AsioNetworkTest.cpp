/*
 * Drives the real socket stack over loopback, with blocking client sockets as the far end. A test
 * makes a listener, sets its handlers, starts it on a queue and takes the accepted connections,
 * which do nothing until they are started on a queue of their own. Callbacks arrive on other
 * threads and land in locked inboxes, so the test thread waits for a number of reports instead of
 * sleeping. The cases cover port clashes, socket options, accept bounds, descriptor shortage,
 * ordered sends, cancelling, resets and descriptor leaks. The last one runs the same stack with
 * its callbacks as tasks of a virtual executor.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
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
    // Minus one means no open socket: a failed connect leaves it so, and close() restores it, so
    // the destructor may follow close() or reset() without closing a descriptor twice.
    int fd = -1;
    // `from`: the loopback address it dials from; empty: the system's choice.
    explicit Client(uint16_t port, const char* from = nullptr) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            // The port stays zero, so the bind fixes only the address and the system still picks
            // an ephemeral port. Several clients can therefore dial from the same address.
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
        // A read that gets nothing gives up after five seconds, so a lost byte fails the test
        // instead of hanging it.
        timeval tv{5, 0};
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Lingering switched on with a time of zero makes the close send a reset rather than an
    // orderly end, so the other side's read fails instead of seeing the end of the stream.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    // One send may take only part of the bytes, so it loops from the offset reached. MSG_NOSIGNAL
    // turns a write to a closed peer into an error rather than a SIGPIPE that would end the test
    // process; the error just ends the write.
    void write(const Bytes& bytes) const {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    // Returns fewer bytes than asked when the peer closes, an error comes or the timeout passes;
    // the caller's comparison then fails. It never takes more than is missing: for 5000 bytes, if
    // the first call fills the 4096-byte buffer, the next asks for 904.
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
    // The lock is released before the notify, so a woken waiter does not at once block on the
    // mutex again.
    void push(T value) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        cv_.notify_all();
    }
    // Counts everything pushed since the last clear() and takes nothing out: after waiting for one
    // item, the next one is waited for with two. False means the time ran out first.
    bool waitFor(size_t count, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return items_.size() >= count; });
    }
    // A copy, so the caller can walk it while other threads push. For connections the copy also
    // holds a reference to each one, which matters where a test expects them to be destroyed.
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

// The option test below reads back what these parameters do to an accepted socket: no-delay on and
// a type-of-service byte of 0x48.
constexpr TcpParameters kControl{true, false, TcpParameters::ServiceClass::responsiveData};

class AsioNetworkTest : public ::testing::Test {
protected:
    // A listener on a system-chosen port, ready, handing its connections to `accepted`.
    StreamListenerPtr readyListener(Queue& queue) {
        // Both handlers are set before start(), so the first state cannot slip past. The check
        // looks at the oldest state in the shared inbox, so a test that makes a second listener
        // must clear listenerStates first, or it would see the earlier listener's ready.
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

    // The index counts connections accepted since the inbox was last cleared. On a timeout the
    // test is marked failed and null comes back. The inbox keeps its own reference, so dropping
    // the returned pointer alone does not destroy the connection.
    StreamConnectionPtr acceptOne(size_t index = 0) {
        EXPECT_TRUE(accepted.waitFor(index + 1));
        auto all = accepted.items();
        return all.size() > index ? all[index] : nullptr;
    }

    // Members are destroyed in reverse order, so the connections still held in the inbox go first,
    // while the stack and the executor they run on still exist.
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
    // Making a listener on a taken port succeeds; the clash shows only after start(), as a failed
    // state that carries the error.
    auto clash = stack.makeTcpListener(kControl, port, &error);
    ASSERT_TRUE(clash);
    clash->setStateHandler([&](ListenerState s, std::error_code e) { second.push({s, e}); });
    clash->start(*queue);
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(second.items()[0].first, ListenerState::failed);
    EXPECT_EQ(second.items()[0].second, std::make_error_code(std::errc::address_in_use));

    // Both listeners go before the port is tried again, as the first one still holds it.
    first.reset();
    clash.reset();
    // Once freed, the port is the system's to hand out: a test running beside this one may get
    // it as its own ephemeral port before the listener binds it again. A listener that cannot
    // bind a freed port fails every time; one that lost the port to another socket gets a fresh
    // one and tries once more.
    for (int attempt = 0;; ++attempt) {
        // Declared before the listener whose handler pushes into it, so it outlives that listener
        // on every way out of this turn.
        Inbox<std::pair<ListenerState, std::error_code>> third;
        auto again = stack.makeTcpListener(kControl, port, &error);
        ASSERT_TRUE(again);
        again->setStateHandler([&](ListenerState s, std::error_code e) { third.push({s, e}); });
        again->start(*queue);
        ASSERT_TRUE(third.waitFor(1));
        const auto [state, why] = third.items()[0];
        // Five tries at most, attempts 0 to 4: on the last one a port in use is no longer excused
        // and falls through to the expectation below. Any other error does so on the first try.
        if (state == ListenerState::failed && why == std::errc::address_in_use && attempt < 4) {
            again.reset();
            // The ready state of the earlier listener is still in the inbox, and readyListener()
            // would take it for the fresh one's.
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
    // Accepting does not start the connection, yet its socket already has its options, addresses
    // and link kind.
    EXPECT_EQ(connection->state(), ConnectionState::setup);

    // The options are read from the kernel's socket itself, not from what the stack was asked to
    // set.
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
    // Cancelling a connection that was never started takes effect at once for these two queries;
    // no queue has to run in between.
    connection->cancel();
    EXPECT_EQ(connection->linkKind(), LinkKind::none);
    EXPECT_EQ(connection->path(), std::nullopt);
}

// On a queue of its own, or on a strand of the link pool: either way every callback runs on it.
class AsioNetworkQueueTest : public AsioNetworkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AsioNetworkQueueTest, CallbacksRunOnTheConnectionsOwnQueueAndReadsAreBounded) {
    // The listener has a queue of its own, so a connection callback that ran there by mistake
    // would fail the isCurrent() checks.
    auto listenerQueue = executor.makeSerialQueue("com.lumaro.test.listener");
    auto listener = readyListener(*listenerQueue);
    Client client(*listener->port());
    auto connection = acceptOne();
    ASSERT_TRUE(connection);

    auto queue =
        GetParam() ? executor.makePooledSerialQueue("com.lumaro.tcp") : executor.makeSerialQueue("com.lumaro.tcp");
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
    // The client's write blocks once the socket buffers are full, so it has its own thread while
    // the connection reads on its queue.
    std::thread writer([&] { client.write(payload); });

    Inbox<size_t> sizes;
    Bytes received;
    // Each completion asks for the next read, so one read is outstanding at a time and the bytes
    // are appended in order. An error ends the chain. It asks for up to 1 MiB, far more than the
    // checks below allow a single delivery to hold only if the stack's own limit is smaller.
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
            // `received` has no lock: it is changed only on the connection's queue, so the test
            // thread looks at it through sync().
            bool done = false;
            queue->sync([&] { done = received.size() >= total; });
            return done;
        },
        5.0);
    queue->sync([&] { EXPECT_EQ(received, payload); });
    for (size_t n : sizes.items()) EXPECT_LE(n, AsioNetworkStack::kMaxReceiveBytes);
    EXPECT_TRUE(allOnQueue);
    // The handler refers to locals that are destroyed before the connection, which the fixture's
    // inbox still holds after this body ends, so it is taken off first.
    connection->setStateHandler(nullptr);
}

// Each test of the suite runs twice: with false on a serial queue of its own, with true on a
// pooled one.
INSTANTIATE_TEST_SUITE_P(Queues, AsioNetworkQueueTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pooled" : "OwnLoop"; });

// While the queue is held up, accepted connections wait for it up to the bounds in all and per
// host; the rest are closed at once and reported on the stack's thread, and the waiting ones
// reach the handler once the queue runs again.
TEST_F(AsioNetworkTest, AcceptBoundsCloseWhatCannotWaitForTheQueue) {
    auto queue = executor.makeSerialQueue("com.lumaro.test.listener");
    auto listener = readyListener(*queue);
    Inbox<std::pair<AcceptRefusal, std::string>> refusals;
    listener->setAcceptBounds({.pending = 3, .pendingPerHost = 2},
                              [&](AcceptRefusal why, const std::string& host, std::error_code) {
                                  refusals.push({why, host});
                              });
    std::promise<void> release;
    // The task blocks the listener's queue until the promise is set, so nothing accepted can reach
    // the handler. A shared future can be copied along with the task.
    queue->async([future = release.get_future().share()] { future.wait(); });
    std::vector<std::unique_ptr<Client>> clients;
    for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        clients.push_back(std::make_unique<Client>(*listener->port(), from));
    }
    ASSERT_TRUE(refusals.waitFor(2));
    EXPECT_EQ(refusals.items(),
              (std::vector<std::pair<AcceptRefusal, std::string>>{{AcceptRefusal::tooManyFromHost, "127.0.0.1"},
                                                                  {AcceptRefusal::tooManyPending, "127.0.0.3"}}));
    EXPECT_TRUE(accepted.items().empty());
    // The refused ones see their end at once.
    char byte = 0;
    // Zero is an orderly end of the stream; a timeout or a reset would give minus one. The
    // connects themselves succeeded, as the kernel finishes the handshake before the listener
    // accepts.
    EXPECT_EQ(::recv(clients[2]->fd, &byte, 1, 0), 0);
    EXPECT_EQ(::recv(clients[4]->fd, &byte, 1, 0), 0);
    release.set_value();
    ASSERT_TRUE(accepted.waitFor(3));
    std::vector<std::string> hosts;
    for (const auto& c : accepted.items()) hosts.push_back(c->remoteHost());
    EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.2"}));
    // Taken off the books: as many may wait again.
    Client later(*listener->port(), "127.0.0.1");
    // Four counts the three from before. Those connections are still alive in the inbox, so the
    // bounds count what waits for the queue, not what is open.
    ASSERT_TRUE(accepted.waitFor(4));
    EXPECT_EQ(refusals.items().size(), 2u);
}

// A share of the bound is kept for the hosts the owner awaits: others fill only the rest, and an
// awaited host's connection still waits for the queue.
TEST_F(AsioNetworkTest, AShareOfTheAcceptBoundIsKeptForAwaitedHosts) {
    auto queue = executor.makeSerialQueue("com.lumaro.test.listener");
    auto listener = readyListener(*queue);
    Inbox<std::pair<AcceptRefusal, std::string>> refusals;
    listener->setAcceptBounds({.pending = 3, .pendingPerHost = 2, .keptForAwaited = 1},
                              [&](AcceptRefusal why, const std::string& host, std::error_code) {
                                  refusals.push({why, host});
                              });
    listener->setAwaitedHosts({"127.0.0.9"});
    std::promise<void> release;
    queue->async([future = release.get_future().share()] { future.wait(); });
    std::vector<std::unique_ptr<Client>> clients;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        clients.push_back(std::make_unique<Client>(*listener->port(), from));
    }
    ASSERT_TRUE(refusals.waitFor(1));
    EXPECT_EQ(refusals.items().front(), std::make_pair(AcceptRefusal::tooManyPending, std::string("127.0.0.4")));
    clients.push_back(std::make_unique<Client>(*listener->port(), "127.0.0.9"));
    // One more after it, turned away once the awaited one took the kept place: the queue is
    // released only once the awaited one waits in it, not before the listener took it.
    clients.push_back(std::make_unique<Client>(*listener->port(), "127.0.0.5"));
    ASSERT_TRUE(refusals.waitFor(2));
    release.set_value();
    ASSERT_TRUE(accepted.waitFor(3));
    std::vector<std::string> hosts;
    for (const auto& c : accepted.items()) hosts.push_back(c->remoteHost());
    EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.9"}));
    EXPECT_EQ(refusals.items(),
              (std::vector<std::pair<AcceptRefusal, std::string>>{{AcceptRefusal::tooManyPending, "127.0.0.4"},
                                                                  {AcceptRefusal::tooManyPending, "127.0.0.5"}}));
}

// With no descriptor left, accepting fails: the listener says so, waits a little each time
// rather than spinning, and takes the connection once a descriptor is free again.
TEST_F(AsioNetworkTest, AFullDescriptorTableIsReportedAndTheListenerGoesOn) {
    auto queue = executor.makeSerialQueue("com.lumaro.test.listener");
    auto listener = readyListener(*queue);
    Inbox<std::chrono::steady_clock::time_point> noDescriptors;
    listener->setAcceptBounds({}, [&](AcceptRefusal why, const std::string&, std::error_code) {
        if (why == AcceptRefusal::noDescriptors) noDescriptors.push(std::chrono::steady_clock::now());
    });
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The client's socket is made first; then the lowest free descriptor becomes the limit, so
    // the accept of its connection finds none.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    // dup() returns the lowest free number, and the limit is one above the highest number allowed.
    // If it returns 17, then 0 to 16 are in use and a limit of 17 leaves none to open.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(*listener->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Both results are kept in variables and asserted only after the old limit is back: a failed
    // ASSERT returns at once and would leave the whole process short of descriptors.
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const bool reported = connected && noDescriptors.waitFor(3);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(reported);
    const auto times = noDescriptors.items();
    // Three reports span two pauses, so this asks for 75 ms each on average.
    EXPECT_GE(times[2] - times[0], 150ms) << "the listener retried without a pause";
    // A failed accept leaves the connection in the kernel's backlog, so the same one is taken once
    // the limit is raised; the client does not dial again.
    ASSERT_TRUE(accepted.waitFor(1));
    EXPECT_EQ(accepted.items()[0]->remoteHost(), "127.0.0.1");
    ::close(client);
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
    // An orderly close reads as complete, with no data and no error.
    ASSERT_TRUE(reads.waitFor(2));
    EXPECT_EQ(reads.items()[1], std::make_pair(true, false));

    // Writing into a closed peer fails sooner or later; every completion arrives regardless.
    Inbox<bool> completions;
    // About 6.5 MB in all. Early sends may succeed and later ones fail, so only the number of
    // completions is checked, not their results.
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
    // Gathered sending is a separate interface that the connection also implements, so it is
    // reached by a cast that gives null if it does not.
    auto* gathered = dynamic_cast<GatheredSend*>(connection.get());
    ASSERT_TRUE(gathered);
    Inbox<std::error_code> completions;
    // The three sends are queued without waiting for one another, so the byte order shows that
    // plain and gathered sends share one order. The last has an empty body and must still send its
    // head and complete: 2 + 3 + 100,000 + 1 bytes arrive.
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
    // A read is left waiting as well, as the client sends nothing; the cancel must end it with an
    // error.
    connection->receive(1, 65536, [&](Bytes, bool, std::error_code e) { readEnd.push(e); });
    connection->cancel();
    // The second cancel must change nothing; the count of three states at the end would show a
    // repeated report.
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
    // A send after the cancel still completes, with the cancelled error, so a caller that waits
    // for its completion is not left hanging.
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
    // The read is already waiting when the reset comes, so both reports are checked: the failed
    // state with its cause and the read's own error.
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
        // Drops the inbox's reference, the last one to the accepted connection, and the old ready
        // state, which the next readyListener() would otherwise take for its own.
        accepted.clear();
        listenerStates.clear();
    }
    {
        auto listener = readyListener(*queue);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<Client>(*listener->port()));
        ASSERT_TRUE(accepted.waitFor(20));
        auto all = accepted.items();
        // Started and never started connections must both give their socket back; of the twenty,
        // the ten with even indexes are started.
        for (size_t i = 0; i < all.size(); i += 2) all[i]->start(queue);  // half started, half not
        // The copy and the inbox each hold a reference to every connection, so both are emptied
        // before any of them is destroyed.
        all.clear();
        accepted.clear();
    }
    // The sockets close on the loops some time after the last reference goes, hence the polling.
    // The equality after it also catches a count that drops below the starting one.
    lumaro::test::eventually([&] { return openDescriptorCount() <= before; }, 5.0);
    EXPECT_EQ(openDescriptorCount(), before);
}

// Here the callbacks run inside runUntil() on the test thread, so plain vectors do without the
// locked inbox, though the sockets are real.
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
    // Sent before the connection is accepted or started: the bytes wait in the kernel until the
    // first receive.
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
    // The connection and the vector hold the references, so both let go. The listener was declared
    // before the vectors its handlers fill and would outlive them, so it is dropped by hand.
    connection.reset();
    connections.clear();
    listener.reset();
}

}  // namespace
}  // namespace platform
