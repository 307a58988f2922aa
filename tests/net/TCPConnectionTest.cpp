/*
 * Checks how a TCPConnection turns a byte stream into messages, queues its own writes, and ends.
 * Most tests join two in-memory ends: the test writes raw frames at `tablet`, the link reads them
 * from `stream`, and its callbacks fill `messages` and `states`. Work moves only when the virtual
 * executor is driven, so a test can stop between a write and its completion. The loopback test
 * uses a real socket to show the finish arriving as an end of stream, and the crowd test opens
 * many links to check that log lines are limited across them together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/protocol/MessageCodec.h"
#include "net/TCPConnection.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using platform::ConnectionState;

class TCPConnectionTest : public ::testing::Test {
protected:
    // The first address belongs to the tablet's end and is the one the link sees as its peer. Both
    // handlers are set before any test calls `start`, so no early state or message is missed.
    TCPConnectionTest() {
        auto [tabletSide, linkSide] = platform::MemoryConnection::makePair("192.168.1.10", "192.168.1.2");
        tablet = tabletSide;
        stream = linkSide;
        link = TCPConnection::make(stream, executor);
        link->setOnMessage([this](const LumaroMessage& m) { messages.push_back(m); });
        link->setOnStateChange([this](ConnectionState s, std::error_code) { states.push_back(s); });
    }
    // The handlers write to `messages` and `states`, which are declared after `link` and so would
    // be destroyed before it. Releasing the link here and draining its queued work keeps late
    // callbacks from reaching dead vectors.
    ~TCPConnectionTest() override {
        link.reset();
        executor.runUntilIdle();
    }

    // Takes what arrived since the last call. The accumulator is new each time and carries over no
    // partial frame, so this suits whole frames only.
    std::vector<LumaroMessage> sentToTablet() {
        MessageAccumulator acc;
        return acc.ingest(tablet->takeReceived());
    }

    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    std::shared_ptr<platform::MemoryConnection> tablet;
    std::shared_ptr<platform::MemoryConnection> stream;
    std::shared_ptr<TCPConnection> link;
    std::vector<LumaroMessage> messages;
    std::vector<ConnectionState> states;
};

TEST_F(TCPConnectionTest, ReadsOnlyOnceReadyInBoundedChunksAndDeliversInOrder) {
    stream->setAutoReady(false);
    link->start();
    EXPECT_EQ(link->queue()->label(), "com.lumaro.tcp");
    // The first four bytes are the length, which counts the type byte and the payload: 5 is one
    // type byte (0x10) and four bytes holding 7, so this is ping(7). It waits unread until the
    // stream is ready.
    tablet->write({0, 0, 0, 5, 0x10, 0, 0, 0, 7});
    stream->report(ConnectionState::preparing);
    stream->report(ConnectionState::waiting, std::make_error_code(std::errc::network_unreachable));
    executor.runUntilIdle();
    EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::preparing, ConnectionState::waiting}));
    EXPECT_TRUE(stream->receiveMaximums().empty()) << "no reading before ready";
    stream->report(ConnectionState::ready);
    executor.runUntilIdle();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], LumaroMessage::ping(7));
    // A frame split over writes, then two at once with an undecodable one between them.
    tablet->write({0, 0, 0});
    executor.runUntilIdle();
    // The 5 completes the length begun in the previous write, giving pong(8). Next comes a
    // one-byte frame of type 34, which is skipped without closing the link, and then 0x29, the
    // display request that must still arrive.
    tablet->write({5, 0x11, 0, 0, 0, 8, 0, 0, 0, 1, 34, 0, 0, 0, 1, 0x29});
    executor.runUntilIdle();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], LumaroMessage::pong(8));
    EXPECT_EQ(messages[2], LumaroMessage::displayRequest());
    for (size_t max : stream->receiveMaximums()) EXPECT_EQ(max, 65'536u);
}

TEST_F(TCPConnectionTest, ASecondReadyDoesNotStartASecondReadLoop) {
    link->start();
    executor.runUntilIdle();
    stream->report(ConnectionState::waiting, std::make_error_code(std::errc::network_unreachable));
    stream->report(ConnectionState::ready);
    executor.runUntilIdle();
    tablet->write(MessageCodec::encode(LumaroMessage::ping(1)));
    executor.runUntilIdle();
    EXPECT_EQ(messages.size(), 1u);
    // One read is issued at the first ready and one more after the ping was taken in. A second
    // loop would have added its own read to the count.
    EXPECT_EQ(stream->receiveMaximums().size(), 2u);
}

TEST_F(TCPConnectionTest, MessagesWithoutAHandlerAreDropped) {
    // Ping 1 arrives with no handler and is not kept for a later one, so only ping 2 shows up
    // below.
    link->setOnMessage(nullptr);
    link->start();
    executor.runUntilIdle();
    tablet->write(MessageCodec::encode(LumaroMessage::ping(1)));
    executor.runUntilIdle();
    link->setOnMessage([this](const LumaroMessage& m) { messages.push_back(m); });
    tablet->write(MessageCodec::encode(LumaroMessage::ping(2)));
    executor.runUntilIdle();
    EXPECT_EQ(messages, std::vector<LumaroMessage>{LumaroMessage::ping(2)});
}

TEST_F(TCPConnectionTest, TheEndOfTheStreamCancelsTheLink) {
    link->start();
    executor.runUntilIdle();
    tablet->write(MessageCodec::encode(LumaroMessage::ping(3)));
    tablet->endWriting();
    executor.runUntilIdle();
    EXPECT_EQ(messages, std::vector<LumaroMessage>{LumaroMessage::ping(3)}) << "what came before the end counts";
    EXPECT_TRUE(stream->isCancelled());
    EXPECT_EQ(states.back(), ConnectionState::cancelled);
}

TEST_F(TCPConnectionTest, TouchDeltasAreSummedWhileOneIsInFlight) {
    link->start();
    executor.runUntilIdle();
    stream->holdSendCompletions(true);
    // Releasing completes the writes held so far but goes on holding later ones, so each call lets
    // exactly one further write out.
    const auto nextWrite = [this] {
        stream->releaseSendCompletions();
        executor.runUntilIdle();
        return sentToTablet();
    };
    link->send(LumaroMessage::touchDelta({1, 2}));
    EXPECT_EQ(sentToTablet(), std::vector<LumaroMessage>{LumaroMessage::touchDelta({1, 2})})
        << "nothing in flight: at once";
    // These three wait behind the write in flight and are added up: 3 × (1, 2) = (3, 6). The
    // scroll keeps a sum of its own and is not mixed in.
    for (int i = 0; i < 3; ++i) link->send(LumaroMessage::touchDelta({1, 2}));
    link->send(LumaroMessage::scrollDelta({0, -1}));
    link->send(LumaroMessage::mouseButton({0, MouseButton::Action::down}));
    EXPECT_TRUE(sentToTablet().empty()) << "one write at a time";
    EXPECT_EQ(nextWrite(), std::vector<LumaroMessage>{LumaroMessage::mouseButton({0, MouseButton::Action::down})})
        << "other messages overtake the pending sums";
    EXPECT_EQ(nextWrite(), std::vector<LumaroMessage>{LumaroMessage::touchDelta({3, 6})}) << "touch before scroll";
    EXPECT_EQ(nextWrite(), std::vector<LumaroMessage>{LumaroMessage::scrollDelta({0, -1})});
    EXPECT_TRUE(nextWrite().empty());
}

TEST_F(TCPConnectionTest, AFailedOrCancelledSendDoesNotLeaveTheDeltaFlagStuck) {
    link->start();
    executor.runUntilIdle();
    stream->holdSendCompletions(true);
    link->send(LumaroMessage::scrollDelta({1, 1}));
    // The first delta is in flight and this one waits as a pending sum. When the stream fails, the
    // error completion must still clear the in-flight flag; otherwise later deltas would be summed
    // for ever and not sent.
    link->send(LumaroMessage::scrollDelta({1, 1}));
    stream->report(ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
    executor.runUntilIdle();
    // The held completion came back with an error and let the pending sum go (and fail too).
    EXPECT_EQ(stream->heldSendCompletions(), 0u);
    EXPECT_EQ(stream->sendCount(), 2u);
    link->send(LumaroMessage::touchDelta({1, 1}));
    EXPECT_EQ(stream->sendCount(), 3u) << "a later delta is still tried at once";
}

TEST_F(TCPConnectionTest, AStreamThatCompletesAtOnceDoesNotDeadlockTheDeltas) {
    // Never started and cancelled: the stream refuses each send and completes it on the spot.
    stream->cancel();
    // The completion runs inside this very call, so a link that held a non-recursive lock across
    // the send would hang on itself. Two sends, not one, show that the in-flight flag was cleared
    // in between.
    link->send(LumaroMessage::touchDelta({1, 1}));
    link->send(LumaroMessage::touchDelta({1, 1}));
    executor.runUntilIdle();
    EXPECT_EQ(stream->sendCount(), 2u);
}

TEST_F(TCPConnectionTest, LateCompletionsAfterReleaseDoNothing) {
    link->start();
    executor.runUntilIdle();
    stream->holdSendCompletions(true);
    link->send(LumaroMessage::touchDelta({1, 0}));
    link->sendFinishAndCancelAfter(0.5);
    // Neither the held completion nor the delayed cancel may keep the link alive or use it once it
    // is gone. The fixture still owns `stream`, so a stray cancel would be visible at 1.0 s.
    link.reset();
    stream->releaseSendCompletions();
    executor.advance(1.0);
    EXPECT_FALSE(stream->isCancelled()) << "the delayed cancel went with the object";
}

TEST_F(TCPConnectionTest, FinishThenCancel) {
    link->start();
    executor.runUntilIdle();
    link->send(LumaroMessage::displayClosed());
    link->sendFinishAndCancelAfter(0.5);
    executor.runUntilIdle();
    EXPECT_TRUE(tablet->peerEnded()) << "the finish ends the stream at once";
    // The cancel is due at 0.5 s: 0.4 s is too early, and 0.4 + 0.2 = 0.6 s is past it.
    executor.advance(0.4);
    EXPECT_FALSE(stream->isCancelled());
    executor.advance(0.2);
    EXPECT_TRUE(stream->isCancelled());
    EXPECT_EQ(sentToTablet(), std::vector<LumaroMessage>{LumaroMessage::displayClosed()});
}

// Over a real loopback socket: the tablet reads every frame and then the end of the stream
// while the cancel is still due, and its own side stays open to the Mac until then.
TEST(TCPConnectionLoopbackTest, TheFinishReachesTheTabletAsEndOfStreamBeforeTheCancel) {
    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::AsioNetworkStack network;
    std::error_code error;
    // Port 0 lets the system choose a free port, so the number is known only once the listener has
    // started. Real socket events do not follow the virtual clock, which is why this test waits
    // with `runUntil`.
    auto listener = network.makeTcpListener({}, 0, &error);
    ASSERT_TRUE(listener) << error.message();
    auto listenerQueue = executor.makeSerialQueue("com.lumaro.test.listener");
    platform::StreamConnectionPtr accepted;
    bool listenerCancelled = false;
    listener->setNewConnectionHandler([&](platform::StreamConnectionPtr c) { accepted = c; });
    listener->setStateHandler([&](platform::ListenerState s, std::error_code) {
        if (s == platform::ListenerState::cancelled) listenerCancelled = true;
    });
    listener->start(*listenerQueue);
    ASSERT_TRUE(executor.runUntil([&] { return listener->port().has_value(); }));
    auto tablet = TabletTestPeer::connect(*listener->port());
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(executor.runUntil([&] { return accepted != nullptr; }));

    auto link = TCPConnection::make(accepted, executor);
    std::vector<LumaroMessage> heard;
    std::vector<ConnectionState> states;
    link->setOnMessage([&](const LumaroMessage& m) { heard.push_back(m); });
    link->setOnStateChange([&](ConnectionState s, std::error_code) { states.push_back(s); });
    link->start();
    ASSERT_TRUE(executor.runUntil([&] { return !states.empty() && states.back() == ConnectionState::ready; }));

    link->send(LumaroMessage::displayClosed());
    link->sendFinishAndCancelAfter(0.5);
    // Virtual time stands still here, so the cancel cannot have come yet.
    ASSERT_TRUE(executor.runUntil([&] { return tablet->waitForClose(0.01); }));
    EXPECT_EQ(tablet->drain(0.0), std::vector<LumaroMessage>{LumaroMessage::displayClosed()});
    EXPECT_NE(states.back(), ConnectionState::cancelled);
    // The finish closes only the Mac's sending direction. A ping sent after it must still be
    // heard, which shows that the link goes on reading until the cancel.
    ASSERT_TRUE(tablet->send(LumaroMessage::ping(4)));
    EXPECT_TRUE(executor.runUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<LumaroMessage>{LumaroMessage::ping(4)});

    // Virtual time makes the cancel due, but the socket reports it in real time, so the state
    // still has to be waited for.
    executor.advance(0.6);
    EXPECT_TRUE(executor.runUntil([&] { return states.back() == ConnectionState::cancelled; }));
    // The handlers refer to `heard` and `states`, which are destroyed before `link` at the end of
    // the scope, so the link is let go here first.
    link.reset();
    listener->cancel();
    // The listener's loop reports the cancel on our queue: wait for it before the queue goes.
    EXPECT_TRUE(executor.runUntil([&] { return listenerCancelled; }));
}

TEST_F(TCPConnectionTest, FramesAboveTheCapCloseTheLink) {
    EXPECT_EQ(link->maxFrameLength(), TCPConnection::kUnprovenFrameLimit);
    link->start();
    executor.runUntilIdle();
    // Declares 0x7FFFFFFF = 2147483647 bytes and sends just one of them. The link has to close on
    // the length alone, without waiting for or storing the body.
    tablet->write({0x7F, 0xFF, 0xFF, 0xFF, 56});
    executor.runUntilIdle();
    EXPECT_TRUE(stream->isCancelled());
    EXPECT_EQ(states.back(), ConnectionState::cancelled);
}

// What a peer's bytes can make a link write, a crowd of strangers can make a thousand links
// write: each such line goes out once a second across them all, with the count left out.
struct CrowdRow {
    const char* what;
    // Called on a link that has started and settled; it must bring that link to cancel its stream.
    std::function<void(platform::MemoryConnection& tablet, platform::MemoryConnection& stream, TCPConnection& link)>
        misbehave;
    std::vector<std::string> lines;
};

TEST(TCPConnectionCrowdTest, EachLineAStrangerCanCauseIsWrittenOnceASecondAcrossAllLinks) {
    const std::vector<CrowdRow> rows = {
        {"a frame over the cap",
         [](platform::MemoryConnection& tablet, platform::MemoryConnection&, TCPConnection&) {
             tablet.write({0x7F, 0xFF, 0xFF, 0xFF, 56});
         },
         {"[链路] 对端声明的帧长度 2147483647 超过上限，停止读取这条链路",
          "[链路] ⛔️ 对端（10.0.0.9）声明了 2147483647 字节的帧，超过本连接上限 65536 字节 ⇒ 断开"}},
        {"a tablet that reads nothing",
         [](platform::MemoryConnection&, platform::MemoryConnection& stream, TCPConnection& link) {
             // With completions held, nothing counts as sent. The two icons carry 12000 bytes
             // between them, past the limit of 8192, so the link gives up on the peer.
             stream.holdSendCompletions(true);
             link.setMaxUnsentBytes(8192);
             link.send(LumaroMessage::appIcon("x", platform::Bytes(6000, 0x5A)));
             link.send(LumaroMessage::appIcon("x", platform::Bytes(6000, 0x5A)));
         },
         {"[链路] ⛔️ 对端（10.0.0.9）不读数据，待发送的 7101 字节已到本连接上限 8192 字节 ⇒ 断开"}},
    };
    constexpr size_t kCrowd = 50;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempHome home;
        platform::TestClock clock;
        platform::VirtualExecutor executor{clock};
        std::vector<std::string> lines;
        TestGestureLog gestureLog{home.path(), clock, executor,
                                  [&](std::string_view line) {
                                      constexpr std::string_view prefix = "[Lumaro][Gesture] ";
                                      if (line.substr(0, prefix.size()) == prefix) line.remove_prefix(prefix.size());
                                      lines.emplace_back(line);
                                  },
                                  true};
        std::vector<std::shared_ptr<platform::MemoryConnection>> tablets;
        std::vector<std::shared_ptr<TCPConnection>> links;
        // Opens and misuses the links one after another while the clock stands still, and keeps
        // both ends so that earlier links still exist when later ones misbehave.
        const auto crowd = [&](size_t count) {
            for (size_t i = 0; i < count; ++i) {
                auto [tablet, stream] = platform::MemoryConnection::makePair("10.0.0.9", "192.168.1.2");
                auto link = TCPConnection::make(stream, executor);
                link->start();
                executor.runUntilIdle();
                row.misbehave(*tablet, *stream, *link);
                executor.runUntilIdle();
                EXPECT_TRUE(stream->isCancelled()) << i;
                tablets.push_back(tablet);
                links.push_back(link);
            }
        };
        const auto written = [&](const std::string& line) {
            return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
        };
        crowd(kCrowd);
        ASSERT_EQ(lines.size(), row.lines.size()) << "one line of each kind for the whole crowd";
        for (const auto& line : row.lines) EXPECT_EQ(written(line), 1u) << line;

        // At 0.9 s the extra link writes nothing but is still counted as left out.
        clock.advance(0.9);
        crowd(1);
        EXPECT_EQ(lines.size(), row.lines.size()) << "within the second";
        clock.advance(0.1);
        // Now 0.9 + 0.1 = 1.0 s have passed since the first line, so it is written again. The
        // count it carries is 49 from the first crowd, whose first link did write, plus the one at
        // 0.9 s: 50, which equals `kCrowd`.
        crowd(1);
        EXPECT_EQ(lines.size(), 2 * row.lines.size());
        for (const auto& line : row.lines) {
            EXPECT_EQ(written(line + "；此前另有 " + std::to_string(kCrowd) + " 条未逐条记录"), 1u) << line;
        }
        // Lets the links go and runs what they left queued while the log and `lines` still exist.
        links.clear();
        executor.runUntilIdle();
    }
}

}  // namespace
