/*
 * Drives in-memory TCP connections and listeners by hand and checks what their callbacks report.
 * Connections are made as linked pairs, or by a stack that joins a dialled connection to a started
 * listener. Callbacks go through a virtual executor, so a test queues work, calls runUntilIdle and
 * then reads the locals its lambdas filled by reference. Bytes themselves move at once; it is
 * state changes, receives and send completions that wait for the executor.
 */
#include <gtest/gtest.h>

#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"

namespace platform {
namespace {

class MemoryNetworkTest : public ::testing::Test {
protected:
    // Declaration order matters: the executor is built from the clock and the queue from the
    // executor, and destruction runs in reverse.
    TestClock clock;
    VirtualExecutor executor{clock};
    QueuePtr queue = executor.makeSerialQueue("com.lumaro.tcp");
};

TEST_F(MemoryNetworkTest, BytesCrossThePairAndNothingHappensUntilTheQueueRuns) {
    auto [hub, tablet] = MemoryConnection::makePair("192.168.1.10", "192.168.1.2");
    EXPECT_EQ(hub->remoteHost(), "192.168.1.2");
    EXPECT_EQ(tablet->remoteHost(), "192.168.1.10");
    std::vector<ConnectionState> states;
    hub->setStateHandler([&](ConnectionState s, std::error_code) { states.push_back(s); });
    hub->start(queue);
    EXPECT_TRUE(states.empty());
    executor.runUntilIdle();
    EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::preparing, ConnectionState::ready}));

    Bytes got;
    // Three bytes are written but this receive takes at most 2, so it gets {1, 2}. The leftover 3
    // is kept and goes to the next receive without another write.
    hub->receive(1, 2, [&](Bytes data, bool, std::error_code) { got = data; });
    tablet->write({1, 2, 3});
    executor.runUntilIdle();
    EXPECT_EQ(got, (Bytes{1, 2})) << "at most the maximum asked for";
    hub->receive(1, 65536, [&](Bytes data, bool, std::error_code) { got = data; });
    executor.runUntilIdle();
    EXPECT_EQ(got, (Bytes{3}));
    EXPECT_EQ(hub->receiveMaximums(), (std::vector<size_t>{2, 65536}));

    // The peer has the bytes before the executor runs again, and a send without a completion
    // callback is accepted.
    hub->send({7, 7}, nullptr);
    EXPECT_EQ(tablet->takeReceived(), (Bytes{7, 7}));
    EXPECT_EQ(hub->sentBytes(), (Bytes{7, 7}));
}

TEST_F(MemoryNetworkTest, HeldCompletionsFinishOnReleaseOrWithAnErrorOnCancel) {
    auto [hub, tablet] = MemoryConnection::makePair();
    hub->start(queue);
    hub->holdSendCompletions(true);
    std::vector<std::error_code> done;
    hub->send({1}, [&](std::error_code e) { done.push_back(e); });
    hub->send({2}, [&](std::error_code e) { done.push_back(e); });
    executor.runUntilIdle();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(tablet->takeReceived(), (Bytes{1, 2})) << "bytes go over while completions wait";
    hub->releaseSendCompletions();
    executor.runUntilIdle();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_FALSE(done[0]);

    // The executor does not run between this send and cancel, so the send and the read are both
    // outstanding when the connection is cancelled. The count of 3 afterwards also shows that the
    // first two completions are not called again.
    hub->send({3}, [&](std::error_code e) { done.push_back(e); });
    bool readEnded = false;
    hub->receive(1, 10, [&](Bytes, bool, std::error_code e) { readEnded = static_cast<bool>(e); });
    hub->cancel();
    executor.runUntilIdle();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[2], std::make_error_code(std::errc::operation_canceled));
    EXPECT_TRUE(readEnded);
    EXPECT_EQ(hub->state(), ConnectionState::cancelled);
}

TEST_F(MemoryNetworkTest, ClosingOneEndCompletesTheOthersReceive) {
    auto [hub, tablet] = MemoryConnection::makePair();
    hub->start(queue);
    bool complete = false;
    hub->receive(1, 10, [&](Bytes, bool c, std::error_code) { complete = c; });
    // Dropping the tablet's handle without writing anything ends its side; the hub's waiting
    // receive then finishes with its bool set.
    tablet.reset();
    executor.runUntilIdle();
    EXPECT_TRUE(complete);
}

TEST_F(MemoryNetworkTest, ReportedFailureFailsPendingSendsAndLaterOnes) {
    auto [hub, tablet] = MemoryConnection::makePair();
    hub->start(queue);
    hub->holdSendCompletions(true);
    std::vector<std::error_code> done;
    hub->send({1}, [&](std::error_code e) { done.push_back(e); });
    // The reported error reaches the send whose completion is being held, and the connection keeps
    // it for the send made afterwards.
    hub->report(ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
    hub->send({2}, [&](std::error_code e) { done.push_back(e); });
    executor.runUntilIdle();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0], std::make_error_code(std::errc::connection_reset));
    EXPECT_EQ(done[1], std::make_error_code(std::errc::connection_reset));
}

TEST_F(MemoryNetworkTest, ListenersBindReportTakenPortsAndTakeDialledConnections) {
    MemoryNetworkStack stack;
    stack.occupy(57325);
    std::error_code error;
    // A taken port does not stop construction: the listener is returned and fails through its
    // state handler once started.
    auto taken = stack.makeTcpListener({}, 57325, &error);
    std::vector<std::pair<ListenerState, std::error_code>> states;
    taken->setStateHandler([&](ListenerState s, std::error_code e) { states.push_back({s, e}); });
    taken->start(executor.mainQueue());
    executor.runUntilIdle();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].first, ListenerState::failed);
    EXPECT_EQ(states[0].second, std::make_error_code(std::errc::address_in_use));
    EXPECT_FALSE(stack.connect()) << "nothing listens";

    // Port 0 leaves the choice to the stack, and port() gives the chosen number after the start.
    auto any = stack.makeTcpListener({}, 0, &error);
    std::vector<StreamConnectionPtr> accepted;
    any->setNewConnectionHandler([&](StreamConnectionPtr c) { accepted.push_back(c); });
    any->start(executor.mainQueue());
    executor.runUntilIdle();
    EXPECT_EQ(any->port(), 49152);
    // The dialler gets its end straight away; the accepted end arrives through the handler once
    // the executor runs, carrying the dialled address as its remote host.
    auto tablet = stack.connect("10.0.0.7");
    ASSERT_TRUE(tablet);
    executor.runUntilIdle();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0]->remoteHost(), "10.0.0.7");

    // Unlike a taken port, this failure gives a null listener and fills error at once. The request
    // is still recorded, and port 0 is recorded as asked for, not as 49152.
    stack.failConstruction([](uint16_t port) { return port == 1; });
    EXPECT_FALSE(stack.makeTcpListener({}, 1, &error));
    EXPECT_EQ(error, std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(stack.requestedPorts(), (std::vector<uint16_t>{57325, 0, 1}));
}

}  // namespace
}  // namespace platform
