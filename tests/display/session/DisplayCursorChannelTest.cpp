// The cursor connection on its own: what it still does once its session has begun to end, and
// what stops when its link goes.
#include <gtest/gtest.h>

#include "display/session/DisplayCursorChannel.h"
#include "display/wire/DisplayWire.h"
#include "platform/sim/FixedScreenLockState.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using platform::MemoryConnection;

class DisplayCursorChannelTest : public ::testing::Test {
protected:
    // Every neighbour gives a fixed answer or records its call, so a message can be traced to its
    // cause. The executor runs after attach(), which means the first messages already wait at the
    // tablet when a test body begins.
    void SetUp() override {
        DisplayCursorChannel::Neighbours n;
        n.clock = &clock;
        n.executor = &executor;
        n.cursorImages = images;
        // Counts the encodes, so a test can tell a shape that was never sampled from one that was
        // encoded but not sent.
        n.encodePng = [this](const platform::CursorImage&) {
            ++pngEncodes;
            return std::optional<std::vector<uint8_t>>({1, 2});
        };
        n.screenLock = screenLock;
        n.cursorPosition = [] { return std::optional<std::pair<float, float>>({0.5f, 0.25f}); };
        n.screenSize = [] { return std::optional<std::pair<uint16_t, uint16_t>>({1440, 900}); };
        n.apply = [this](const DisplayControl& control, double, double) { applied.push_back(control); };
        n.batchDone = [this] { ++batches; };
        channel = DisplayCursorChannel::make(std::move(n));
        std::tie(mac, tablet) = MemoryConnection::makePair();
        channel->attach(mac);
        executor.runUntilIdle();
    }
    // The callbacks point into this fixture, so the channel is closed and its queued work run
    // while the members still exist.
    void TearDown() override {
        channel->close();
        executor.runUntilIdle();
    }
    // Every message the Mac sent since the last call.
    std::vector<DisplayDownlink> take() {
        // Reads from whatever connection `tablet` points to, so a test that reconnects must
        // reassign it first. A frame whose payload does not decode is left out of the result.
        std::vector<DisplayDownlink> out;
        for (const auto& frame : frames.ingest(tablet->takeReceived())) {
            if (auto message = DisplayDownlink::decode(frame.payload)) out.push_back(*message);
        }
        return out;
    }
    template <class T>
    static size_t count(const std::vector<DisplayDownlink>& messages) {
        size_t n = 0;
        for (const auto& m : messages) n += m.as<T>() != nullptr;
        return n;
    }
    void showShape(uint8_t fill) {
        platform::CursorImage image;
        image.pixelWidth = image.pixelHeight = 4;
        image.pointSize = {4, 4};
        // 4 x 4 pixels of four bytes make 64. Another fill value gives a different image, which
        // the tests use as a new shape.
        image.argb.assign(64, fill);
        images->setCurrent(image);
    }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    std::shared_ptr<platform::ScriptedCursorImages> images = std::make_shared<platform::ScriptedCursorImages>();
    std::shared_ptr<platform::FixedScreenLockState> screenLock = std::make_shared<platform::FixedScreenLockState>();
    std::vector<DisplayControl> applied;
    int batches = 0;
    int pngEncodes = 0;
    // Declared after the clock, the executor and the recorders it points to, so it is destroyed
    // before them.
    std::shared_ptr<DisplayCursorChannel> channel;
    std::shared_ptr<MemoryConnection> mac;
    std::shared_ptr<MemoryConnection> tablet;
    DisplayFrameAccumulator frames{DisplayFrameAccumulator::macMaxPayload};
};

TEST_F(DisplayCursorChannelTest, OnceTheEndBeganNothingIsSentOrAppliedAndTheTeardownClosesTheLink) {
    auto messages = take();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], DisplayDownlink::screen(1440, 900));
    const auto click = DisplayWire::frame(DisplayWire::Channel::control, DisplayControl::button(0, true).encode());
    tablet->write(click);
    executor.advance(0.1);
    EXPECT_EQ(applied.size(), 1u);
    // The feed ticks 60 times a second, so 0.1 s yields about six positions; five leaves room for
    // the edges.
    EXPECT_GE(count<DisplayDownlink::Cursor>(take()), 5u);

    // The session's teardown has begun: its feed and lock watch run until it closes them, but
    // neither they nor the tablet's bytes reach anything.
    channel->end();
    // From here each way in or out is tried once: the tablet's click, a lock change, a new shape
    // and two direct sends.
    tablet->write(click);
    screenLock->setLocked(true);
    showShape(0x33);
    channel->sendCursor(0.1f, 0.1f);
    channel->sendCurrentScreenSize();
    executor.advance(1.5);
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_TRUE(take().empty());
    // end() only silences the channel. The link stays open and the feed keeps running until
    // close().
    EXPECT_FALSE(mac->isCancelled());
    EXPECT_TRUE(channel->cursorFeedRunning());

    channel->close();
    executor.runUntilIdle();
    EXPECT_TRUE(mac->isCancelled());
    EXPECT_FALSE(channel->cursorFeedRunning());
    // An ended channel takes no new connection.
    auto [late, lateTablet] = MemoryConnection::makePair();
    channel->attach(late);
    executor.runUntilIdle();
    EXPECT_TRUE(late->isCancelled());
    EXPECT_TRUE(lateTablet->takeReceived().empty());
}

TEST_F(DisplayCursorChannelTest, LosingTheLinkStopsThePositionsAndTheShapesButNotTheNextLink) {
    showShape(0x11);
    executor.advance(0.2);
    auto messages = take();
    EXPECT_GE(count<DisplayDownlink::Cursor>(messages), 10u);
    EXPECT_GE(count<DisplayDownlink::CursorShape>(messages), 1u);

    // The failure comes from the connection itself, not from end() or close(), so the channel must
    // remain able to take another link.
    mac->report(platform::ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
    executor.runUntilIdle();
    EXPECT_FALSE(channel->cursorFeedRunning());
    EXPECT_EQ(logs.count("🖥 显示器：光标通道断了（画面不受影响，光标将停在此处）"), 1u);
    // Nothing samples the cursor for a link that is gone.
    const int encodes = pngEncodes;
    // Discards what arrived before the failure, so the counts below cover only the time after it.
    take();
    showShape(0x22);
    executor.advance(0.5);
    messages = take();
    EXPECT_EQ(count<DisplayDownlink::Cursor>(messages), 0u);
    EXPECT_EQ(count<DisplayDownlink::CursorShape>(messages), 0u);
    EXPECT_EQ(pngEncodes, encodes);

    // The tablet's next connection starts it all again.
    auto [next, nextTablet] = MemoryConnection::makePair();
    channel->attach(next);
    executor.advance(0.2);
    // take() reads through this member, so it has to follow the new connection before the messages
    // are collected.
    tablet = nextTablet;
    messages = take();
    ASSERT_FALSE(messages.empty());
    // The screen size comes first on a new link too, as it did on the first one.
    EXPECT_EQ(messages[0], DisplayDownlink::screen(1440, 900));
    EXPECT_GE(count<DisplayDownlink::Cursor>(messages), 10u);
    EXPECT_TRUE(channel->cursorFeedRunning());
}

TEST_F(DisplayCursorChannelTest, ATabletThatTakesNothingIsSentAFewPositionsNotAnHoursQueue) {
    take();
    // With completions held back, sends stay unfinished, as with a tablet that has stopped
    // reading. Without a limit the 600 ticks would leave about 600 positions queued.
    mac->holdSendCompletions(true);
    const size_t before = mac->sendCount();
    executor.advance(10.0);  // 600 ticks of the feed
    EXPECT_LE(mac->sendCount() - before, static_cast<size_t>(DisplayCursorChannel::maxWaitingMessages));
    EXPECT_EQ(mac->heldSendCompletions(), static_cast<size_t>(DisplayCursorChannel::maxWaitingMessages));
    // A shape or a lock change still goes; the positions come back once the tablet reads.
    channel->sendScreenLock(true);
    // The lock message goes out although the limit is reached, which gives one more than
    // maxWaitingMessages. The limit holds back positions only.
    EXPECT_EQ(mac->heldSendCompletions(), static_cast<size_t>(DisplayCursorChannel::maxWaitingMessages) + 1);
    mac->holdSendCompletions(false);
    mac->releaseSendCompletions();
    // At 60 ticks a second, 0.2 s gives about 12 new positions, so ten or more show that the feed
    // has resumed.
    executor.advance(0.2);
    EXPECT_GE(count<DisplayDownlink::Cursor>(take()), 10u);
}

}  // namespace
