// The statistics of a stream on their own: what a closed window hands over and what the next
// one starts from, and what a new stream forgets.
#include <gtest/gtest.h>

#include "display/session/StreamStatistics.h"
#include "platform/Clock.h"

namespace {

// One dropped frame and otherwise the default values: enough for the link check below to count the
// window as bad.
FrameStatsWindow badWindow() {
    FrameStatsWindow w;
    w.dropped = 1;
    return w;
}

// Time moves when a test advances the clock, so gaps and window lengths follow exactly from the
// numbers in each test.
class StreamStatisticsTest : public ::testing::Test {
protected:
    // Opens the first window now.
    void SetUp() override { ASSERT_FALSE(stats.closeWindowIfDue(clock.uptime())); }
    // The window's length also includes time the test advanced before this call. Empty when no
    // window is handed over.
    std::optional<FrameStatsWindow> closeAfter(double seconds) {
        clock.advance(seconds);
        return stats.closeWindowIfDue(clock.uptime());
    }

    platform::TestClock clock;
    StreamStatistics stats{clock};
};

// Each kind of event is noted with figures that can be told apart, then three more windows are
// closed to show what is cleared and what carries over. Captures fall at 0 and 0.02 s, a gap of 20
// ms; encodes at 0.02 and 0.05 s, a gap of 30 ms. The depths 3 and 0 give a maximum of 3 and an
// average of 1.5.
TEST_F(StreamStatisticsTest, AClosedWindowHandsOverEveryCountAndTheNextStartsFromNothing) {
    stats.noteCaptured();
    clock.advance(0.02);
    stats.noteCaptured();
    stats.noteEncoded();
    clock.advance(0.03);
    stats.noteEncoded();
    stats.noteSkippedAtSource();
    stats.noteSent(1'000);
    stats.noteSent(3'000);
    // Both calls count as drops, but just one of them as a key frame, hence 2 and 1 below.
    stats.noteDropped(true);
    stats.noteDropped(false);
    stats.noteSendAcknowledged(clock.uptime() - 0.01);
    stats.notePendingDepth(3);
    stats.notePendingDepth(0);
    DisplayControl::RenderStats render;
    render.recv = 7;
    stats.noteRenderStats(render, 5'000);

    const auto first = closeAfter(2);
    ASSERT_TRUE(first);
    // 0.02 + 0.03 s passed while the events were noted, then 2 s more.
    EXPECT_NEAR(first->elapsed, 2.05, 1e-9);
    EXPECT_EQ(first->captured, 2);
    EXPECT_EQ(first->encoded, 2);
    EXPECT_EQ(first->skippedAtSource, 1);
    EXPECT_EQ(first->sent, 2);
    EXPECT_EQ(first->sentBytes, 4'000);
    EXPECT_EQ(first->maxFrameBytes, 3'000);
    EXPECT_EQ(first->dropped, 2);
    EXPECT_EQ(first->keyFrames, 1);
    ASSERT_EQ(first->captureGaps.size(), 1u);
    EXPECT_NEAR(first->captureGaps[0], 20, 1e-6);
    ASSERT_EQ(first->encodeGaps.size(), 1u);
    EXPECT_NEAR(first->encodeGaps[0], 30, 1e-6);
    ASSERT_EQ(first->sendAckLatencies.size(), 1u);
    EXPECT_NEAR(first->sendAckLatencies[0], 10, 1e-6);
    EXPECT_EQ(first->pendingDepthMax, 3);
    EXPECT_DOUBLE_EQ(first->pendingDepthAvg, 1.5);
    EXPECT_TRUE(first->iPadWasFresh);
    ASSERT_TRUE(first->iPadStats);
    EXPECT_EQ(first->iPadStats->recv, render.recv);
    EXPECT_EQ(first->iPadStatsRecvAtMs, 5'000u);

    // Nothing counted twice; the tablet's statistics are fresh once.
    const auto empty = closeAfter(1.5);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->captured + empty->encoded + empty->sent + empty->sentBytes + empty->maxFrameBytes +
                  empty->dropped + empty->keyFrames + empty->skippedAtSource + empty->pendingDepthMax,
              0);
    EXPECT_TRUE(empty->captureGaps.empty() && empty->encodeGaps.empty() && empty->sendAckLatencies.empty());
    EXPECT_FALSE(empty->iPadWasFresh);
    EXPECT_FALSE(empty->iPadStats);
    EXPECT_EQ(stats.counts().sent, 0);

    // The gaps run on across windows: the next frame's gap is measured from the last one of
    // the window before, unless the stall watch stopped in between.
    stats.noteCaptured();
    stats.noteEncoded();
    const auto next = closeAfter(1.5);
    ASSERT_TRUE(next);
    ASSERT_EQ(next->captureGaps.size(), 1u);
    // The last capture was at 0.02 s and this one comes at 2.05 + 1.5 = 3.55 s, so the gap is 3.53
    // s although an empty window lies between.
    EXPECT_NEAR(next->captureGaps[0], 3'530, 1e-6);
    EXPECT_EQ(next->encodeGaps.size(), 1u);
    // With the last capture forgotten, the next one has nothing to be measured from and adds no
    // gap.
    stats.forgetLastCapture();
    stats.noteCaptured();
    EXPECT_TRUE(closeAfter(1.5)->captureGaps.empty());
}

// The overlong window is not handed over, yet a new one starts at that moment: 1.5 s later a
// window is due, and it holds the 2,000 bytes without the earlier 1,000.
TEST_F(StreamStatisticsTest, APauseOverTenSecondsDiscardsTheWindowsCounts) {
    stats.noteSent(1'000);
    EXPECT_FALSE(closeAfter(10.5));
    EXPECT_EQ(stats.counts().sent, 0);
    stats.noteSent(2'000);
    const auto w = closeAfter(1.5);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->sentBytes, 2'000);
}

TEST_F(StreamStatisticsTest, ANewStreamForgetsTheTabletsLastReportAndTheBadWindows) {
    DisplayControl::RenderStats render;
    // A previous time of 0 means that no report came before in this stream.
    EXPECT_EQ(stats.noteRenderStats(render, 1'000).previousAtMs, 0u);
    EXPECT_EQ(stats.noteRenderStats(render, 2'000).previousAtMs, 1'000u);
    stats.noteStreamBegan(clock.uptime());
    EXPECT_EQ(stats.noteRenderStats(render, 3'000).previousAtMs, 0u);

    // The fifth bad window in a row yields the reason text. Four before the new stream and four
    // after it stay silent, which shows that the count restarted; otherwise the first one after it
    // would have been the fifth.
    const auto bad = [&] { return stats.noteExtremeLinkHealth(badWindow(), 30, 30, false, 6, 12'000'000); };
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(bad());
    stats.noteStreamBegan(clock.uptime());
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(bad());
    EXPECT_EQ(bad(), "发送 6.0 / 上限 12 Mbps、背压丢 1 帧");
    // Counted from nothing again after a fall-back, and not at all while calm.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(bad());
    // Ten bad windows inside the calm period leave no count behind. The clock then reaches the
    // exact end of the period, where counting resumes: four silent windows, and the fifth reports.
    stats.calmExtremeCheck(clock.uptime() + 3);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(bad());
    clock.advance(3);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(bad());
    EXPECT_TRUE(bad());
}

}  // namespace
