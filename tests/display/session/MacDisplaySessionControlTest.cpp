/*
 * Feeds a session the frames a tablet would send and checks which calls reach the input, gesture
 * and stream parts behind it. The wire tests write bytes to the tablet's end, run the harness
 * executor until idle and read the recorded calls; the touch timing, render statistics and
 * two-tablet tests call the session's methods directly. A recorded call carries its text plus the
 * display id and input rect in force at that moment. The record grows until cleared, so a test
 * clears it before the step it measures. Time is the harness clock's, which the tests advance by
 * hand.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "SessionHarness.h"
#include "support/Eventually.h"
#include "support/HexBytes.h"

namespace {

// A control frame around a payload typed by hand: length, channel 2, payload.
DisplayWire::Bytes controlFrameHex(const std::string& payloadHex) {
    const auto payload = hexBytes(payloadHex);
    // The length counts the payload alone, not the channel byte: 0F becomes 00 00 00 01 02 0F.
    // Only its last byte is filled, so a payload must stay below 256 bytes.
    DisplayWire::Bytes frame{0, 0, 0, static_cast<uint8_t>(payload.size()), 0x02};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

class MacDisplaySessionControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        built = h.build();
        // Start and the work it queues run before a test writes anything. No stream is running
        // yet; a test that needs one sends its own start.
        built->session->start();
        h.executor.runUntilIdle();
    }
    // Bytes from the tablet, delivered by the session's queue.
    void fromTablet(const DisplayWire::Bytes& bytes) {
        built->tablet->write(bytes);
        h.executor.runUntilIdle();
    }
    // A virtual stream on display 7 whose input maps onto the middle band of the canvas.
    void streamVirtualWithBand() {
        DisplayCaptureMode::set(h.settings, DisplayCaptureMode::virtual_);
        DisplaySize::set(h.settings, DisplaySize::native);
        h.virtualDisplay->id = 7;
        h.virtualDisplay->modePixels = StreamPlan::PixelSize{2000, 1500};
        // The start asks for 1200 rows of a mode that has 1500, so the picture fills part of the
        // canvas and input maps to a band. Settings, id and mode are set before it because this
        // frame turns them into a stream.
        fromTablet(SessionHarness::controlFrame(DisplayControl::start(2000, 1200, 60)));
        ASSERT_TRUE(built->session->isStreaming());
        h.calls.clear();
    }

    SessionHarness h;
    // Declared after the harness, so it is destroyed first, while the harness it was built from
    // still exists.
    std::unique_ptr<SessionHarness::Built> built;
};

TEST_F(MacDisplaySessionControlTest, EveryOperationReachesItsNeighbourInsideTheStreamsDisplayContext) {
    streamVirtualWithBand();
    const platform::Rect band = built->session->inputRectForSession();
    // If the band were the unit rect, the comparison below could not tell the stream's context
    // from the default one.
    ASSERT_NE(band, StreamPlan::unitRect);
    struct Row {
        const char* name;
        const char* payloadHex;
        std::vector<std::string> calls;
    };
    // The first payload byte is the operation and the rest its big-endian arguments. Floats are
    // IEEE singles: 3E800000 is 0.25 and 3F400000 is 0.75. The volume byte is signed, so FF
    // arrives as -1. An empty list means that the operation reaches no recorded neighbour.
    const Row rows[] = {
        {"pointerMove", "03 3E800000 3F400000", {"movePointer 0.25 0.75 1"}},
        {"button", "04 00 01", {"button 0 1 0"}},
        {"scroll", "05 BFC00000 40200000", {"media.scroll -1.5 2.5"}},
        {"pointerGain", "06 3F800000", {"setPointerGain 1"}},
        {"renderStats",
         "07 00000001 00000002 00000003 00000004 0010 0020 0030 0000000000000001 "
         "0000000000000002 0000000000000003",
         {}},
        {"hello", "08 01", {"grab.warmUpAX"}},
        {"pinch", "09 BE000000", {"cancelScrollMomentum", "gesture.pinch -0.125 1"}},
        {"grabStart", "0A", {"grab.begin 100 200 -"}},
        {"grabEnd", "0B", {"grab.end"}},
        {"mediaVolume", "0C FF", {"media.volume -1"}},
        {"mediaSeek", "0D 03", {"media.seek 3"}},
        {"spaceSwitch", "0E 01", {"gesture.switchSpace 1"}},
        {"missionControl", "0F", {"gesture.missionControl"}},
        {"touchDrag", "10 01 3F000000 3DCCCCCD", {"touch.begin 0.5 0.1"}},
        {"doubleClick", "11 3F000000 3F000000", {"touch.double 0.5 0.5"}},
        {"touchHold", "12 3F800000 00000000", {"touch.hold 1 0"}},
        {"touchDown", "13 3E800000 3F000000", {"touch.down 0.25 0.5"}},
        {"touchUp", "14 3F400000 3F800000", {"touch.up 0.75 1"}},
        {"touchLock", "15 3E800000 3F000000", {"touch.lock 0.25 0.5"}},
        {"hotZoneConfig", "16 18 0C", {"grab.hotZone 24 12"}},
        {"appExpose", "17", {"gesture.appExpose"}},
        {"tripleClick", "18 3DCCCCCD 3F400000", {"touch.triple 0.1 0.75"}},
        {"pencilTap", "19", {"pencilTap"}},
        {"wifiKeepAwake", "1A", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        h.calls.clear();
        // Without this second the idle time below would read 0 even if the frame had not refreshed
        // it. For rows that expect no call, that check is the one that shows the frame was taken
        // in.
        h.clock.advance(1);
        fromTablet(controlFrameHex(row.payloadHex));
        EXPECT_EQ(h.calls.texts(), row.calls);
        for (const auto& call : h.calls.calls()) {
            // 7 is the virtual display's id; the process-wide context holds 1, so a call made
            // outside the stream's context would show up here.
            EXPECT_EQ(call.displayID, 7u) << call.text;
            EXPECT_EQ(call.inputRect, band) << call.text;
        }
        EXPECT_EQ(built->session->secondsSincePeerActivity(), 0.0);
    }
    // Outside the operations the process-wide context is untouched.
    EXPECT_EQ(DisplayInputContext::displayID(), 1u);

    // stop and start, the two that are not input.
    h.calls.clear();
    fromTablet(controlFrameHex("02"));
    EXPECT_FALSE(built->session->isStreaming());
    EXPECT_EQ(h.calls.count("virtual stop"), 1u);
    // 0AAC is 2732, 0800 is 2048 and 3C is 60. A stopped session accepts a new start and
    // configures the encoder with the new size.
    fromTablet(controlFrameHex("01 0AAC 0800 3C"));
    EXPECT_EQ(h.calls.count("configure 2732 2048 60"), 1u) << ::testing::PrintToString(h.calls.texts());
}

TEST_F(MacDisplaySessionControlTest, AMirrorStreamsInputGoesToTheMainDisplay) {
    fromTablet(controlFrameHex("01 0556 0400 3C"));  // 1366 × 1024 mirror
    h.calls.clear();
    fromTablet(controlFrameHex("03 3E800000 3F400000"));
    // Fatal, because the next lines index the first call.
    ASSERT_EQ(h.calls.calls().size(), 1u);
    EXPECT_EQ(h.calls.calls()[0].displayID, 1u);
    EXPECT_EQ(h.calls.calls()[0].inputRect, StreamPlan::unitRect);
}

TEST_F(MacDisplaySessionControlTest, AFrameSplitAcrossReadsIsAppliedOnceWhenItsLastByteArrives) {
    const auto frame = controlFrameHex("03 3E800000 3F400000");
    // The frame has 14 bytes, 5 of header and 9 of payload, so the cuts 1 to 13 fall inside the
    // length, on both sides of the channel byte and inside both floats. One session serves all the
    // rounds, so a byte left over from one would spoil the next.
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        h.calls.clear();
        fromTablet(DisplayWire::Bytes(frame.begin(), frame.begin() + static_cast<long>(cut)));
        EXPECT_EQ(h.calls.count("movePointer"), 0u) << cut;
        fromTablet(DisplayWire::Bytes(frame.begin() + static_cast<long>(cut), frame.end()));
        EXPECT_EQ(h.calls.count("movePointer"), 1u) << cut;
    }
    // Two frames in one read, and frames of other channels or that do not decode, dropped.
    h.calls.clear();
    auto two = controlFrameHex("0F");
    const auto second = controlFrameHex("17");
    two.insert(two.end(), second.begin(), second.end());
    // Carries the same 0F as the first frame, so a session that ignored the channel would record
    // missionControl twice.
    const auto cursorChannel = hexBytes("00000001 03 0F");
    two.insert(two.end(), cursorChannel.begin(), cursorChannel.end());
    const auto unknownOp = controlFrameHex("FF");
    two.insert(two.end(), unknownOp.begin(), unknownOp.end());
    fromTablet(two);
    EXPECT_EQ(h.calls.texts(), (std::vector<std::string>{"gesture.missionControl", "gesture.appExpose"}));
    // A frame that is dropped does not end the session; an oversized length does.
    EXPECT_FALSE(built->session->isTerminating());
}

TEST_F(MacDisplaySessionControlTest, AnOperationWithANonFiniteFloatIsDropped) {
    // One bad float drops the whole operation even if the other is fine, as in the drag row with
    // 0.5 and infinity. No stream is started here, but that is not why the record stays empty: the
    // split-frame test gets its pointer moves without one.
    const char* rows[] = {
        "03 7FC00000 3F000000",  // NaN
        "05 7F800000 00000000",  // +inf
        "06 FF800000",           // -inf
        "09 7FC00000",          "10 02 3F000000 7F800000", "11 7FC00000 3F000000",
    };
    for (const char* row : rows) {
        h.calls.clear();
        fromTablet(controlFrameHex(row));
        EXPECT_TRUE(h.calls.texts().empty()) << row;
    }
}

TEST_F(MacDisplaySessionControlTest, HelloWithHevcMakesTheNextConfigurationHevc) {
    // The hello comes before the start because the codec is settled when the encoder is
    // configured.
    fromTablet(controlFrameHex("08 01"));
    EXPECT_TRUE(built->session->peerSupportsHEVC());
    fromTablet(controlFrameHex("01 0556 0400 3C"));
    EXPECT_EQ(h.calls.count("configure 1366 1024 60 4196352 hevc"), 1u);
    // The flag follows the latest hello, so a later 00 withdraws the support announced before.
    fromTablet(controlFrameHex("08 00"));
    EXPECT_FALSE(built->session->peerSupportsHEVC());
}

TEST_F(MacDisplaySessionControlTest, AnOversizedFrameEndsTheSession) {
    // The announced length alone ends the session: one payload byte is sent and the remaining
    // 65,536 are not waited for.
    fromTablet(hexBytes("00010001 02 00"));  // 65,537 bytes announced
    EXPECT_TRUE(built->session->isTerminating());
    EXPECT_EQ(built->terminatedCalls, 1);
}

TEST_F(MacDisplaySessionControlTest, TouchDragKeepsTheTabletsSpacingAndNeverRunsAhead) {
    auto& s = *built->session;
    const double t = h.clock.mediaTime();
    // The last argument is the tablet's interval since its previous sample, in milliseconds. Phase
    // 1 begins a touch and leaves the time line at 0, meaning no sample yet.
    s.applyTouchDrag(1, 0.5f, 0.5f, std::nullopt);
    EXPECT_EQ(s.touchDragSampleStamp(), 0.0);
    // Right after the begin: 16 ms before now.
    s.applyTouchDrag(2, 0.5f, 0.5f, 16);
    EXPECT_DOUBLE_EQ(*h.touch->arrivals.back(), t - 0.016);
    // The next one 16 ms after the previous sample, never later than now.
    s.applyTouchDrag(2, 0.5f, 0.5f, 16);
    EXPECT_DOUBLE_EQ(*h.touch->arrivals.back(), t);
    h.clock.advance(0.005);
    s.applyTouchDrag(2, 0.5f, 0.5f, 16);
    // The previous sample was at t, so 16 ms more would give t + 0.016, which is 11 ms ahead of
    // the clock.
    EXPECT_DOUBLE_EQ(*h.touch->arrivals.back(), t + 0.005);  // clamped to now
    // After the position come the arrival, the interval in seconds and the batch gap; a dash marks
    // an absent value.
    EXPECT_EQ(h.calls.texts().back(), "touch.move 0.5 0.5 " + optText(t + 0.005) + " 0.016 -");

    // A pending stamp more than 20 ms behind the time line replaces it; its gap travels on.
    s.setPendingTouchBatch(t - 0.1, 0.03);
    s.applyTouchDrag(2, 0.5f, 0.5f, 8);
    // The time line stood at t + 0.005, 105 ms ahead of the stamp, so the stamp is taken as it is
    // and the 8 ms are not added.
    EXPECT_DOUBLE_EQ(*h.touch->arrivals.back(), t - 0.1);
    EXPECT_EQ(h.calls.texts().back(), "touch.move 0.5 0.5 " + optText(t - 0.1) + " 0.008 0.03");
    // A stamp within 20 ms is lifted to the time line and spread by the tablet's interval.
    s.setPendingTouchBatch(t - 0.105, std::nullopt);
    s.applyTouchDrag(2, 0.5f, 0.5f, 8);
    // The stamp is 5 ms behind the line at t - 0.1, so the line wins and 8 ms are added, giving t
    // - 0.092. Samples therefore do not step back for small delays.
    EXPECT_DOUBLE_EQ(*h.touch->arrivals.back(), t - 0.1 + 0.008);
    // Without a stamp or an interval the time line stays and the arrival is absent.
    s.applyTouchDrag(2, 0.5f, 0.5f, std::nullopt);
    EXPECT_EQ(h.touch->arrivals.back(), std::nullopt);
    EXPECT_DOUBLE_EQ(s.touchDragSampleStamp(), t - 0.1 + 0.008);
    // The time line is 97 ms behind the clock: logged once a second at most.
    EXPECT_GE(h.log().countStartingWith("🕒 单指时间轴整体落后 "), 1u);
    // The clock stands still between the two drags, so the second falls within the same second and
    // must add no line.
    const auto lagLines = h.log().countStartingWith("🕒 单指时间轴整体落后 ");
    s.applyTouchDrag(2, 0.5f, 0.5f, std::nullopt);
    EXPECT_EQ(h.log().countStartingWith("🕒 单指时间轴整体落后 "), lagLines);

    // The phases that are not moves.
    h.calls.clear();
    // 0, 3, 6 and 255 all end the touch, so a phase value without a case of its own does not leave
    // it held down.
    const std::pair<uint8_t, const char*> phases[] = {
        {0, "touch.end"},           {3, "touch.end"}, {4, "touch.cancel"},
        {5, "touch.nudge 0.5 0.5"}, {6, "touch.end"}, {255, "touch.end"},
    };
    for (const auto& [phase, call] : phases) {
        s.setPendingTouchBatch(t, 0.01);  // consumed by every phase
        s.applyTouchDrag(phase, 0.5f, 0.5f, std::nullopt);
        EXPECT_EQ(h.calls.texts().back(), call) << int{phase};
    }
    s.applyTouchDrag(2, 0.5f, 0.5f, std::nullopt);
    // Three dashes: neither the stamp nor the 0.01 gap set for the last phase leaks into the next
    // move.
    EXPECT_EQ(h.calls.texts().back(), "touch.move 0.5 0.5 - - -");
}

TEST_F(MacDisplaySessionControlTest, RenderStatisticsAskForAKeyFrameAfterTheTabletWasAway) {
    auto& s = *built->session;
    const DisplayControl::RenderStats stats{};
    const auto keyFrames = [&] { return h.calls.count("requestKeyFrame"); };
    s.noteIPadRenderStats(stats);  // the first never asks
    // Exactly 3.5 s is still no gap; the limit has to be exceeded.
    h.clock.advance(3.5);
    s.noteIPadRenderStats(stats);  // 3,500 ms: not a gap
    EXPECT_EQ(keyFrames(), 0u);
    h.clock.advance(4.0);
    s.noteIPadRenderStats(stats);
    EXPECT_EQ(keyFrames(), 1u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：iPad 的回报断了 4.0s（切去了别的 App / 挂起）⇒ 补一个关键帧，回来立刻有画面"),
        1u)
        << h.log().dump();
    // The key frame above is now 4 s old, inside the 5 s limit, so this gap is logged but not
    // answered.
    h.clock.advance(4.0);
    s.noteIPadRenderStats(stats);  // within 5 s of the last one
    EXPECT_EQ(keyFrames(), 1u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：iPad 的回报断了 4.0s，但 5.0s 内刚补过关键帧 ⇒ 跳过（限流防正反馈）"),
        1u);

    // A capture that stopped as long is ours: no key frame.
    h.capturer().onFrame(nullptr, 0);
    // By now the last key frame is 10 s old, so the rate limit cannot be what holds the request
    // back; the equally long capture pause is.
    h.clock.advance(6.0);
    s.noteIPadRenderStats(stats);
    EXPECT_EQ(keyFrames(), 1u);
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：iPad 的回报断了 6.0s —— 但采集端同期也停了 6.0s ⇒ 是**我们没发帧**，iPad 只是没得回（不补关键帧）"),
        1u)
        << h.log().dump();
}

// Two tablets, each with its session (the primary slot's and the second tablet's): while the
// first one's start or stop is slow (the encoder's configuration or the capturer's stop held
// by the test), the second one's touch is applied.
TEST(MacDisplaySessionTwoTabletsTest, OneTabletsStreamStartOrStopNeverHoldsUpTheOthersTouches) {
    struct Row {
        const char* name;
        bool onCursorConnection;
        bool streamingBefore;
        DisplayControl operation;
    };
    const Row rows[] = {
        {"start on the video connection", false, false, DisplayControl::start(1366, 1024, 60)},
        {"start on the cursor connection", true, false, DisplayControl::start(1366, 1024, 60)},
        {"stop on the video connection", false, true, DisplayControl::stop()},
        {"stop on the cursor connection", true, true, DisplayControl::stop()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SessionHarness h;
        auto first = h.build();
        // Both references are taken before the second build so that they are the first session's
        // encoder and capturer.
        ScriptedFrameEncoder& firstEncoder = h.encoder();
        ScriptedScreenCapturer& firstCapturer = h.capturer();
        auto second = h.build(true);
        first->session->start();
        second->session->start();
        std::shared_ptr<platform::MemoryConnection> firstCursorTablet;
        if (row.onCursorConnection) {
            auto [mac, tablet] = platform::MemoryConnection::makePair();
            first->session->attachCursorChannel(mac);
            firstCursorTablet = tablet;
        }
        h.executor.runUntilIdle();
        if (row.streamingBefore) {
            first->session->handleControl(DisplayControl::start(1366, 1024, 60));
            h.executor.runUntilIdle();
            ASSERT_TRUE(first->session->isStreaming());
        }

        // Declared before the threads and captured by reference, so both threads must be joined
        // before it goes out of scope.
        HeldCall slow;
        (row.streamingBefore ? firstCapturer.duringStop : firstEncoder.duringConfigure) = [&slow] { slow.hold(); };
        std::thread firstTablet([&] {
            if (row.onCursorConnection) {
                // The write only delivers the bytes; the run after it handles them on this thread,
                // which is where the slow call then blocks.
                firstCursorTablet->write(SessionHarness::controlFrame(row.operation));
                h.executor.runUntilIdle();
            } else {
                first->session->handleControl(row.operation);
            }
        });
        // Waits until the slow call is really in progress, or the touch could slip in before it.
        // The check is not fatal because returning with unjoined threads would terminate the
        // process.
        EXPECT_TRUE(lumaro::test::eventually([&] { return slow.held(); }));
        // Runs on its own thread so that a blocked touch becomes a timeout below instead of
        // hanging the test.
        std::thread secondTablet([&] { second->session->handleControl(DisplayControl::touchDown(0.25f, 0.5f)); });
        EXPECT_TRUE(lumaro::test::eventually([&] { return h.calls.count("touch.down") == 1; }, 5))
            << "the second tablet's touch waited for the first one's stream";
        // Still held after the touch arrived, so the touch did not merely follow the end of the
        // slow call.
        EXPECT_TRUE(slow.held());
        // Has to come before the joins: the first thread cannot finish while the call is held.
        slow.release();
        firstTablet.join();
        secondTablet.join();
        h.executor.runUntilIdle();
        // The operation flips the state: rows that began idle now stream, and rows that began
        // streaming have stopped.
        EXPECT_EQ(first->session->isStreaming(), !row.streamingBefore);
        first->session->terminate("测试结束");
        second->session->terminate("测试结束");
        h.executor.runUntilIdle();
    }
}

}  // namespace
