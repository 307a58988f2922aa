/*
 * Tests the Unix-domain stream connection against a real socket server that runs on its own
 * thread. The fixture drives the client from a VirtualExecutor: a test starts a connection, then
 * runs the executor until a state or a completion has been seen. Handlers check that they run on
 * the queue given to start(). Most tests wait for ready before they send or receive, and the
 * servers differ only in what they do with the accepted descriptor. The last test repeats the echo
 * on an AsioExecutor, where it waits on futures instead.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/UnixStreamConnection.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

using platform::ConnectionState;

// A blocking Unix-domain server on a thread of its own: accepts one client and runs `serve`
// on its descriptor.
class UnixServer {
public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns, even if accept has not been reached yet. mkdtemp writes the final name
    // over the X's, which is why the pattern is a local array and not a literal.
    explicit UnixServer(std::function<void(int)> serve) {
        char pattern[] = "/tmp/lumaro-unix-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        path_ = folder_ + "/s";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this, serve = std::move(serve)] {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            serve(client);
            ::close(client);
        });
    }
    ~UnixServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The shutdown above wakes a thread still blocked in accept when no client came; on Linux
        // close alone would not. If a client did come, the join waits for `serve` to return, so a
        // `serve` that never ends would hang the test here. The folder goes last because closing a
        // socket does not remove its file.
        thread_.join();
        std::filesystem::remove_all(folder_);
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
};

// Returns when the client closes or half-closes its side, on a read error or on a short write.
// Bytes go back in the order they came, though not necessarily in the same pieces.
void echoUntilEnd(int fd) {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        if (::write(fd, buffer, static_cast<size_t>(n)) != n) return;
    }
}

// The clock is declared before the executor that is built on it, and the executor before the queue
// it makes, since members are constructed in this order.
struct UnixStreamConnectionTest : ::testing::Test {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::QueuePtr queue = executor.makeSerialQueue("com.lumaro.test.unix");
    std::vector<ConnectionState> states;

    // Sets the handler before start() so that the first state is recorded too. The connection is
    // returned while it may still be connecting; callers wait with reached().
    platform::StreamConnectionPtr open(const std::string& path) {
        auto connection = platform::makeUnixStreamConnection(path);
        connection->setStateHandler([this](ConnectionState state, std::error_code) {
            EXPECT_TRUE(queue->isCurrent());
            states.push_back(state);
        });
        connection->start(queue);
        return connection;
    }
    // Searches the whole history rather than the latest state, so a state that was passed through
    // quickly still counts.
    bool reached(ConnectionState state) {
        return executor.runUntil([&] { return std::find(states.begin(), states.end(), state) != states.end(); });
    }
    // Receives until `count` bytes or the end of the stream.
    std::string receive(platform::StreamConnection& connection, size_t count) {
        std::string gathered;
        bool ended = false;
        // Asks for at least one byte and at most what is still missing, so pieces add up without
        // reading past `count`: after 6 of 18 bytes the next call allows 12. An error ends the
        // loop like the end of the stream does.
        while (gathered.size() < count && !ended) {
            bool done = false;
            connection.receive(1, count - gathered.size(),
                               [&](platform::Bytes data, bool complete, std::error_code error) {
                                   EXPECT_TRUE(queue->isCurrent());
                                   gathered.append(data.begin(), data.end());
                                   ended = complete || error;
                                   done = true;
                               });
            // If the executor gives up waiting, the bytes gathered so far are returned and the
            // caller's comparison fails.
            if (!executor.runUntil([&] { return done; })) break;
        }
        return gathered;
    }
};

TEST_F(UnixStreamConnectionTest, ConnectsSendsInOrderAndReceivesOnItsQueue) {
    UnixServer server(echoUntilEnd);
    auto connection = open(server.path());
    ASSERT_TRUE(reached(ConnectionState::ready));
    EXPECT_EQ(states, (std::vector{ConnectionState::preparing, ConnectionState::ready}));
    EXPECT_EQ(connection->linkKind(), platform::LinkKind::loopback);  // as the USB tunnel

    std::vector<int> completed;
    for (int i = 0; i < 3; ++i) {
        const std::string part = "part" + std::to_string(i) + ";";
        // `i` is captured by value because the loop has moved on by the time a completion runs.
        connection->send(platform::Bytes(part.begin(), part.end()), [&, i](std::error_code e) {
            EXPECT_FALSE(e);
            completed.push_back(i);
        });
    }
    // Three parts of six bytes each make the 18; the sends were issued without waiting for one
    // another.
    EXPECT_EQ(receive(*connection, 18), "part0;part1;part2;");
    // The echo can overtake the last completion on a loaded machine: wait for all three.
    ASSERT_TRUE(executor.runUntil([&] { return completed.size() == 3; }));
    EXPECT_EQ(completed, (std::vector{0, 1, 2}));
    connection->cancel();
}

TEST_F(UnixStreamConnectionTest, EndOfStreamArrivesAsComplete) {
    UnixServer server([](int fd) { (void)::write(fd, "bye", 3); });
    auto connection = open(server.path());
    ASSERT_TRUE(reached(ConnectionState::ready));
    bool complete = false;
    std::string got;
    // Asks for exactly 10 bytes while the server sends 3 and closes, so the minimum can never be
    // met.
    connection->receive(10, 10, [&](platform::Bytes data, bool isComplete, std::error_code) {
        got.assign(data.begin(), data.end());
        complete = isComplete;
    });
    ASSERT_TRUE(executor.runUntil([&] { return complete; }));
    EXPECT_EQ(got, "bye") << "fewer than the minimum, delivered with the end of the stream";
}

TEST_F(UnixStreamConnectionTest, EndOfStreamFailsATunnelOnlyWhenAskedTo) {
    for (const bool endOfStreamFails : {false, true}) {
        // reached() searches the whole history, so the ready of the first round would satisfy the
        // second one at once if it were left in.
        states.clear();
        UnixServer server([](int) {});
        auto connection = platform::makeUnixStreamConnection(server.path(), {endOfStreamFails});
        connection->setStateHandler([this](ConnectionState state, std::error_code) { states.push_back(state); });
        connection->start(queue);
        ASSERT_TRUE(reached(ConnectionState::ready));
        EXPECT_EQ(receive(*connection, 1), "");
        // Lets a state change that is queued behind the receive's completion arrive before the
        // state is checked.
        executor.runUntilIdle();
        EXPECT_EQ(connection->state(), endOfStreamFails ? ConnectionState::failed : ConnectionState::ready);
        EXPECT_EQ(states.back(), connection->state());
        connection->cancel();
    }
}

TEST_F(UnixStreamConnectionTest, FinishSendingHalfClosesSoThePeerSeesTheEnd) {
    // Written on the server's thread, hence atomic, and declared before the server so that it
    // outlives the thread joined in the server's destructor.
    std::atomic<bool> sawEnd{false};
    UnixServer server([&](int fd) {
        char c;
        // read returns 0 only at the end of the stream. The flag is set before "k" is written, so
        // a client that has received "k" can rely on it.
        sawEnd = ::read(fd, &c, 1) == 0;
        (void)::write(fd, "k", 1);
    });
    auto connection = open(server.path());
    ASSERT_TRUE(reached(ConnectionState::ready));
    bool finished = false;
    connection->finishSending([&](std::error_code e) { finished = !e; });
    EXPECT_EQ(receive(*connection, 1), "k") << "the receiving side stays open";
    EXPECT_TRUE(finished);
    EXPECT_TRUE(sawEnd);
}

TEST_F(UnixStreamConnectionTest, MissingSocketFails) {
    // The path does not exist, so connecting fails; the failure is reported through the state
    // handler and start() itself returns normally.
    auto connection = open("/nonexistent/lumaro/usbmuxd");
    ASSERT_TRUE(reached(ConnectionState::failed));
    EXPECT_EQ(connection->state(), ConnectionState::failed);
}

TEST_F(UnixStreamConnectionTest, CancelAbortsAPendingReceiveAndReportsCancelledOnce) {
    UnixServer server(echoUntilEnd);
    auto connection = open(server.path());
    ASSERT_TRUE(reached(ConnectionState::ready));
    std::error_code error;
    bool done = false;
    // Nothing was sent, so the echo server has nothing to return and this receive stays pending
    // until cancel() ends it with an error.
    connection->receive(1, 8, [&](platform::Bytes, bool, std::error_code e) {
        error = e;
        done = true;
    });
    connection->cancel();
    connection->cancel();
    ASSERT_TRUE(executor.runUntil([&] { return done; }));
    EXPECT_TRUE(error);
    // Runs whatever is left, so a second cancelled report would have arrived before the count.
    executor.runUntilIdle();
    EXPECT_EQ(std::count(states.begin(), states.end(), ConnectionState::cancelled), 1);
}

TEST_F(UnixStreamConnectionTest, StartingAReadyConnectionAgainMovesItToTheNewOwnersQueue) {
    UnixServer server(echoUntilEnd);
    auto connection = open(server.path());
    ASSERT_TRUE(reached(ConnectionState::ready));
    // Detaches the first owner's handler, which expects to run on the old queue. The new one is in
    // place before the second start(), which must report ready again although the connection is
    // already open.
    connection->setStateHandler(nullptr);

    auto owner = executor.makeSerialQueue("com.lumaro.test.owner");
    bool readyOnOwner = false;
    connection->setStateHandler([&](ConnectionState state, std::error_code) {
        readyOnOwner = state == ConnectionState::ready && owner->isCurrent();
    });
    connection->start(owner);
    ASSERT_TRUE(executor.runUntil([&] { return readyOnOwner; }));

    bool echoedOnOwner = false;
    connection->send({'x'}, nullptr);
    connection->receive(1, 1, [&](platform::Bytes data, bool, std::error_code) {
        echoedOnOwner = data == platform::Bytes{'x'} && owner->isCurrent();
    });
    EXPECT_TRUE(executor.runUntil([&] { return echoedOnOwner; }));
    connection->cancel();
}

// No virtual executor can be stepped here, so the test blocks on futures; the five-second limits
// turn a lost callback into a failure instead of a hang.
TEST(UnixStreamConnectionRealQueue, CompletesOnTheRealSerialQueue) {
    UnixServer server(echoUntilEnd);
    platform::AsioExecutor executor(1);
    auto queue = executor.makeSerialQueue("com.lumaro.test.real");
    auto connection = platform::makeUnixStreamConnection(server.path());
    std::promise<bool> readyOnQueue;
    // A promise can be set only once and throws the second time, so `fired` guards against a
    // repeated ready.
    connection->setStateHandler([&, fired = false](ConnectionState state, std::error_code) mutable {
        if (state == ConnectionState::ready && !fired) {
            fired = true;
            readyOnQueue.set_value(queue->isCurrent());
        }
    });
    connection->start(queue);
    auto ready = readyOnQueue.get_future();
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(ready.get());

    std::promise<bool> echoed;
    connection->send({'y'}, nullptr);
    connection->receive(1, 1, [&](platform::Bytes data, bool, std::error_code) {
        echoed.set_value(data == platform::Bytes{'y'} && queue->isCurrent());
    });
    auto echo = echoed.get_future();
    ASSERT_EQ(echo.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(echo.get());
    // The handler refers to locals of this test, so it is removed before cancel() can report
    // another state.
    connection->setStateHandler(nullptr);
    connection->cancel();
}

}  // namespace
