// Live setting changes of a running stream on recording neighbours: a burst merged into one
// rebuild, the bitrate-only path and its fall-back to a full rebuild, the skip when nothing the
// stream shows changed, and nothing after the tablet's stop.
#include <gtest/gtest.h>

#include "SessionHarness.h"
#include "StartedSessionTest.h"

namespace {

// The virtual executor runs queued work when told to, so a test decides which changes fall into
// one turn by where it calls runUntilIdle.
class RebuildTest : public StartedSessionTest {
protected:
    void SetUp() override { startSession(false, platform::LinkKind::wiredEthernet); }
    void startMirror() {
        session().beginStreaming(1366, 1024, 60);
        h.executor.runUntilIdle();
        // Drops the calls of the first start, so that later counts show what the change itself
        // caused.
        h.calls.clear();
    }
    // The setting is written before the session is told, because the session compares the stored
    // value with the running one when the merged request lands. The text passed along names the
    // setting in the log line.
    void changeQuality(DisplayQuality q) {
        DisplayQuality::set(h.settings, q);
        session().restartStreamingForCapturePreferenceChange("画质");
    }
};

TEST_F(RebuildTest, ThreeChangesInOneTurnGiveOneRebuildThatCountsThem) {
    startMirror();
    changeQuality(DisplayQuality::extreme);
    changeQuality(DisplayQuality::best);
    changeQuality(DisplayQuality::balanced);
    // The first point where the queue runs: all three requests are waiting by now.
    h.executor.runUntilIdle();
    EXPECT_EQ(h.calls.count("mirror stop"), 1u) << ::testing::PrintToString(h.calls.texts());
    EXPECT_EQ(h.calls.count("mirror start"), 1u);
    // The line goes from the quality that was streaming, best, to the last one chosen, balanced;
    // extreme in between leaves no trace. Three requests less the one carried out give the 2
    // merged ones in the text.
    const std::string change = "画质「" + DisplayQuality(DisplayQuality::best).displayName() + " → " +
                               DisplayQuality(DisplayQuality::balanced).displayName() + "」";
    EXPECT_EQ(h.log().count("🖥 显示器：" + change + " （防抖合并了 2 次连点）" +
                            "（停旧采集源 → 按新档重算画布 / 采集区 / 报尺寸 / 坐标，画面会断一下再恢复）"),
              1u);
    EXPECT_EQ(session().currentQuality(), DisplayQuality::balanced);
}

TEST_F(RebuildTest, BestToExtremeChangesOnlyTheBitrate) {
    startMirror();
    // Read before the change, for the comparison below.
    const int32_t oldCap = session().activeCapBps();
    changeQuality(DisplayQuality::extreme);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.calls.count("mirror stop"), 0u) << ::testing::PrintToString(h.calls.texts());
    // The encoder is configured again for the new bitrate while the capturer keeps running, and a
    // key frame is requested.
    EXPECT_EQ(h.calls.count("configure"), 1u);
    EXPECT_EQ(h.calls.count("requestKeyFrame"), 1u);
    EXPECT_EQ(session().currentQuality(), DisplayQuality::extreme);
    EXPECT_EQ(session().activeCapBps(),
              DisplayQuality(DisplayQuality::extreme).bitrateCapBps(session().transportLabel()));
    // Without this check the test would also pass if both qualities had the same cap.
    EXPECT_NE(session().activeCapBps(), oldCap);
    EXPECT_EQ(h.log().countContaining("**只换码率**（画布 1366×1024 不变 ⇒ 采集源不停、画面不断） ⇒ 码率 "), 1u);
}

TEST_F(RebuildTest, AFailedFastReconfigurationGoesOnWithTheFullRebuild) {
    startMirror();
    // With both codecs failing, the HEVC fall-back to H.264 cannot rescue the fast path either.
    h.encoder().hevcWorks = false;
    h.encoder().h264Works = false;
    changeQuality(DisplayQuality::extreme);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.log().countContaining("快路径编码器起不来 ⇒ 退回全量重建（画面会断一下）"), 1u);
    EXPECT_EQ(h.calls.count("mirror stop"), 1u);
}

TEST_F(RebuildTest, NothingTheStreamShowsChangedSkipsTheRebuild) {
    startMirror();
    // Stores the size the stream is already using, so the request is made but finds no difference
    // once it lands.
    DisplaySize::set(h.settings, DisplaySize::native);
    session().restartStreamingForCapturePreferenceChange("尺寸");
    h.executor.runUntilIdle();
    EXPECT_EQ(
        h.log().count(
            "🖥 显示器：采集偏好防抖落地时与当前一致（合并 1 条）→ 跳过重建，画面不断流"),
        1u);
    EXPECT_EQ(h.calls.count("mirror stop"), 0u);
}

TEST_F(RebuildTest, AModeSwitchToTheRunningModeClearsTheFallBackAndRequestsNothing) {
    startMirror();
    session().switchCaptureMode(DisplayCaptureMode::mirror);
    h.executor.runUntilIdle();
    EXPECT_FALSE(session().sessionMirrorSticky());
    EXPECT_FALSE(session().didFallbackToMirror());
    // A request that found nothing to do would still log a line with this beginning, as in the
    // test above. None at all means the switch never asked for a rebuild.
    EXPECT_EQ(h.log().countStartingWith("🖥 显示器：采集偏好"), 0u);
}

TEST_F(RebuildTest, AfterTheTabletsStopAChangeWaitsForTheNextStart) {
    startMirror();
    session().stopStreaming();
    h.executor.runUntilIdle();
    h.calls.clear();
    // The new quality is stored, but with no stream running there is nothing to rebuild.
    changeQuality(DisplayQuality::balanced);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.calls.count("mirror start"), 0u) << ::testing::PrintToString(h.calls.texts());
    // A change requested before the stop and fired after it does nothing either.
    startMirror();
    // The second start ran at balanced, so best is a real change that would rebuild the stream if
    // the stop did not come first.
    changeQuality(DisplayQuality::best);
    session().stopStreaming();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.calls.count("mirror start"), 0u);
}

}  // namespace
