// Statistics windows: the report's texts against hand-written lines, the tablet's stamps (also
// at the 64-bit maximum), the harvest's window bounds, and the extreme tier's link-health rule.
#include <gtest/gtest.h>

#include <limits>

#include "SessionHarness.h"
#include "display/session/FrameStatsReport.h"

namespace {

using RenderStats = DisplayControl::RenderStats;

TEST(FrameStatsReportTest, GapSummaries) {
    // A spread needs at least two gaps, so an empty window and a single gap both read n/a.
    EXPECT_EQ(FrameStatsReport::gapSummary({}), "n/a");
    EXPECT_EQ(FrameStatsReport::gapSummary({12}), "n/a");
    // The gaps are sorted before they are read: of 10, 20, 30 and 40 the p50 is the third, the
    // upper of the two middle values and not their mean of 25. Likewise 16.6 is the p50 of the
    // next pair and prints as 17.
    EXPECT_EQ(FrameStatsReport::gapSummary({40, 10, 30, 20}), "p50 30 / p99 40 / max 40ms");
    EXPECT_EQ(FrameStatsReport::gapSummary({16.4, 16.6}), "p50 17 / p99 17 / max 17ms");
}

// With the default two seconds each count halves into a rate, so 60 captured frames read as 30 fps
// in the lines below.
FrameStatsWindow window(int64_t captured, int64_t encoded, int64_t sent, double elapsed = 2) {
    FrameStatsWindow w;
    w.elapsed = elapsed;
    w.captured = captured;
    w.encoded = encoded;
    w.sent = sent;
    return w;
}

TEST(FrameStatsReportTest, TheMacLineAndItsVerdicts) {
    auto w = window(60, 40, 40);
    // 409,600 bytes in 2 s are 1,638,400 bits a second, printed as 1.6 Mbps, and 10 KB for each of
    // the 40 frames. A KB is 1024 bytes here, so the 30,000 byte maximum prints as 29.
    w.sentBytes = 40 * 10'240;
    w.maxFrameBytes = 30'000;
    w.captureGaps = {40, 10, 30, 20};
    w.sckComplete = 50;
    w.sckIdle = 10;
    // A quarter second is an exact half at one decimal and prints as 0.2, as the depth of 1.25
    // further down prints as 1.2.
    w.sckGap = 0.25;
    w.keyCount = 1;
    // The key share is taken from key and delta bytes together: 20,480 of 81,920 is 25%.
    w.keyBytes = 20'480;
    w.deltaBytes = 61'440;
    EXPECT_EQ(
        FrameStatsReport::macLine(w),
        "🖥 显示器帧率：采集 30 → 编码 20 → 发出 20fps｜发送 1.6 Mbps｜背压丢 0 帧、补关键帧 0 次"
        "｜帧大小 均 10 / 最大 29KB｜采集间隔 p50 30 / p99 40 / max 40ms、编码间隔 n/a｜发送确认 n/a"
        "｜SCK 帧状态 有内容 50 / 没变 10 / 其余 0 / 距上次有内容 0.2s"
        "｜关键帧 1 个 / 20KB（占 25%）｜编码器丢帧（编码追不上采集）⇒ 算力/码率不足");
    // Captured and encoded stay at 60 and 40, yet the verdict changes: frames skipped at the
    // source explain the difference first, and the encoder is no longer blamed.
    w.skippedAtSource = 3;
    w.pendingDepthMax = 4;
    w.pendingDepthAvg = 1.25;
    // A negative gap stands for a capture that has shown no content yet, so a text replaces the
    // seconds.
    w.sckGap = -1;
    EXPECT_EQ(
        FrameStatsReport::macLine(w),
        "🖥 显示器帧率：采集 30 → 编码 20 → 发出 20fps｜发送 1.6 Mbps｜背压丢 0 帧、补关键帧 0 次、源侧闸门丢 3 帧"
        "｜排队深度 max 4 / 均 1.2 帧"
        "｜帧大小 均 10 / 最大 29KB｜采集间隔 p50 30 / p99 40 / max 40ms、编码间隔 n/a｜发送确认 n/a"
        "｜SCK 帧状态 有内容 50 / 没变 10 / 其余 0 / 尚未出过内容"
        "｜关键帧 1 个 / 20KB（占 25%）｜**采集侧闸门生效**（管线拥塞，主动在编码前丢 3 帧保鲜度）⇒ 画面跳而不滞后");
    // The verdict is the last segment. The separator takes several bytes in UTF-8, so its own size
    // is added to step past it.
    const auto tail = [](const FrameStatsWindow& x) {
        const auto line = FrameStatsReport::macLine(x);
        return line.substr(line.rfind("｜") + std::string("｜").size());
    };
    // Everything captured was encoded but only half was sent, which puts the loss behind the
    // encoder.
    EXPECT_EQ(tail(window(60, 60, 30)), "**发送端堵**（编好了发不出去）⇒ Wi‑Fi 带宽/抖动");
    EXPECT_EQ(tail(window(60, 60, 60)), "各段都没丢 ⇒ 若仍觉得延迟，看链路 RTT（发不出去才算堵）");
}

struct EndCase {
    const char* name;
    // The first pair gives the pipe, lastRecv − lastEncoded, and the second the way back, recvAt −
    // sentAt. Half their sum is the one-way estimate and half their difference the clock offset.
    uint64_t lastEncoded, lastRecv, sentAt, recvAt;
    std::string part;
};

class TabletEndToEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(TabletEndToEnd, Reads) {
    const auto& c = GetParam();
    auto w = window(60, 60, 60);
    w.iPadWasFresh = true;
    RenderStats s;
    s.recv = 60;
    s.shown = 60;
    s.gapP50ms = 16;
    s.gapP99ms = 20;
    s.gapMaxms = 30;
    s.lastEncodedMs = c.lastEncoded;
    s.lastRecvMs = c.lastRecv;
    s.sentAtMs = c.sentAt;
    w.iPadStats = s;
    w.iPadStatsRecvAtMs = c.recvAt;
    // Starts as true so that the check at the end proves the call itself clears the flag.
    bool peerBad = true;
    const auto line = FrameStatsReport::iPadLine(w, 60, &peerBad);
    ASSERT_TRUE(line);
    EXPECT_EQ(
        *line,
        "🖥 iPad 侧：收到 60、交显示层 60、解构败 0、显示层拒收 0｜到达间隔 p50 16 / p99 20 / max 30 ms" +
            c.part + "｜iPad 侧无异常");
    EXPECT_FALSE(peerBad);
}

// Differences near this value must not wrap: 1 minus the maximum is 2 in unsigned arithmetic and
// would pass for a plausible delay.
constexpr uint64_t maxStamp = std::numeric_limits<uint64_t>::max();

// Pipe150 has legs of 150 and 50 ms, hence an estimate of 100 and an offset of 50. PipeMinus30 has
// −30 and 0, hence −15 for both. A zero stamp drops the whole part, while stamps near the maximum
// still give legs of 150 and −50, hence 50 and 100.
INSTANTIATE_TEST_SUITE_P(
    Stamps, TabletEndToEnd,
    ::testing::Values(
        EndCase{"Pipe150", 1'000'000, 1'000'150, 2'000'000, 2'000'050,
                "｜端到端 管道 150ms、单向估计 100ms、钟差 50ms"},
        EndCase{"PipeMinus30", 1'000'000, 999'970, 2'000'000, 2'000'000,
                "｜端到端 管道 n/a（iPad 钟快 30ms，读数被钟差压住，看单向估计）、单向估计 -15ms、钟差 -15ms"},
        EndCase{"ZeroStamp", 0, 1'000'150, 2'000'000, 2'000'050, ""},
        EndCase{"MaximumStamps", maxStamp, maxStamp, maxStamp, 1, "｜端到端 n/a（两端墙钟差异常，疑时钟不同步）"},
        EndCase{"MaximumAgainstMaximum", maxStamp - 150, maxStamp, maxStamp, maxStamp - 50,
                "｜端到端 管道 150ms、单向估计 50ms、钟差 100ms"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameStatsReportTest, TabletFindingsAndHardEvidence) {
    auto w = window(60, 60, 60);
    w.iPadWasFresh = true;
    // The finding on late arrivals quotes the p99 of these gaps, 17 ms, beside the tablet's 90 ms.
    w.captureGaps = {16, 17, 16, 17};
    RenderStats s;
    // Each finding has its own numbers: 20 of 60 received leaves 40 missing, two frames were
    // refused by the layer, and a p50 of 2 ms with a 200 ms gap is the burst signature.
    s.recv = 20;
    s.shown = 18;
    s.layerDropped = 2;
    s.gapP50ms = 2;
    s.gapP99ms = 90;
    s.gapMaxms = 200;
    w.iPadStats = s;
    bool peerBad = false;
    const auto line = FrameStatsReport::iPadLine(w, 60, &peerBad);
    ASSERT_TRUE(line);
    // No stamps are set, so no end-to-end part stands between the arrival gaps and the findings,
    // and the cut lands on the first finding.
    EXPECT_EQ(
        line->substr(line->find("ms｜") + std::string("ms｜").size()),
        "**比 Mac 发出少 40 帧** ⇒ 传输层丢；**显示层拒收 2 帧**（isReadyForMoreMediaData=false）⇒ 解码/显示消费不过来；"
        "**到达间隔 p99 90ms**（采集侧同窗 17ms）⇒ 空口把帧挤成批，显示层等帧；"
        "**签名：大批量灌入**（p50 2ms + 空档 200ms）⇒ 大帧在空口排队，典型是关键帧爆发");
    EXPECT_TRUE(peerBad);
    // Statistics that are not fresh give no line, and the flag left true by the call before is
    // cleared as well.
    w.iPadWasFresh = false;
    EXPECT_FALSE(FrameStatsReport::iPadLine(w, 60, &peerBad));
    EXPECT_FALSE(peerBad);
}

class LinkHealthTest : public ::testing::Test {
protected:
    void build(platform::LinkKind link) {
        // Only records the request, so a test sees which tier was asked for and with what reason.
        h.applyQuality = [this](DisplayQuality q, const std::string& source, bool second) {
            EXPECT_FALSE(second);
            applied.emplace_back(q, source);
        };
        built = h.build(false, link);
        built->session->start();
        h.executor.runUntilIdle();
        // The tier is stored before streaming begins, so the cap the tests read belongs to the
        // extreme tier.
        DisplayQuality::set(h.settings, DisplayQuality::extreme);
        built->session->beginStreaming(1366, 1024, 60);
        h.executor.runUntilIdle();
    }
    void TearDown() override {
        // Ends the session and drains its queued work while the harness it runs on still exists.
        if (built) built->session->terminate("测试结束");
        h.executor.runUntilIdle();
    }
    // A window at `mbps` with one back-pressure drop.
    void badWindow(double mbps, int64_t dropped = 1) {
        auto w = window(60, 60, 60);
        w.dropped = dropped;
        built->session->noteExtremeLinkHealth(w, 30, 30, false, mbps);
        h.executor.runUntilIdle();
    }
    SessionHarness h;
    std::unique_ptr<SessionHarness::Built> built;
    std::vector<std::pair<DisplayQuality, std::string>> applied;
};

TEST_F(LinkHealthTest, FiveBadWifiWindowsFallBackOnceAndAThinWindowResetsTheCount) {
    build(platform::LinkKind::wifi);
    h.clock.advance(9);  // past the calm time after setup
    const double cap = built->session->activeCapBps() / 1e6;
    // Four windows, one short of the five needed. Without the reset after them, the first window
    // of the next group would already trigger the fallback.
    for (int i = 0; i < 4; ++i) badWindow(cap * 0.5);
    badWindow(cap * 0.4);  // under half the cap: not counted, and the count starts again
    for (int i = 0; i < 4; ++i) badWindow(cap * 0.6);
    EXPECT_EQ(h.log().countContaining("链路上**跟不上**"), 0u);
    badWindow(cap * 0.6);
    // Matched by its start, since the measured rate follows.
    EXPECT_EQ(
        h.log().countStartingWith("🖥 显示器：画质「极致」在「Wi-Fi」链路上**跟不上**（发送 "),
        1u);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].first, DisplayQuality::best);
    EXPECT_EQ(applied[0].second, "极致档自动回落：");
    // Another five within 5 s are suppressed.
    for (int i = 0; i < 5; ++i) badWindow(cap * 0.6);
    EXPECT_EQ(h.log().countContaining("链路上**跟不上**"), 1u);
}

TEST_F(LinkHealthTest, CableLinksNeverFallBackAndTheCalmTimeCountsNothing) {
    build(platform::LinkKind::wiredEthernet);
    // Past the calm time, so the cable alone keeps these ten windows, twice what Wi-Fi needs, from
    // counting.
    h.clock.advance(9);
    const double cap = built->session->activeCapBps() / 1e6;
    for (int i = 0; i < 10; ++i) badWindow(cap);
    EXPECT_EQ(h.log().countContaining("链路上**跟不上**"), 0u);
    EXPECT_TRUE(applied.empty());
}

TEST_F(LinkHealthTest, WithinEightSecondsOfSetupNoWindowIsBad) {
    build(platform::LinkKind::wifi);
    // The clock is not advanced after the build, so these windows fall into the calm time although
    // their rate is the full cap.
    const double cap = built->session->activeCapBps() / 1e6;
    for (int i = 0; i < 10; ++i) badWindow(cap);
    EXPECT_EQ(h.log().countContaining("链路上**跟不上**"), 0u);
    EXPECT_TRUE(applied.empty());
}

TEST(FrameStatsWindowTest, TheFirstFrameOpensAWindowAndAPauseOverTenSecondsDiscardsIt) {
    SessionHarness h;
    auto built = h.build(false, platform::LinkKind::wiredEthernet);
    built->session->start();
    h.executor.runUntilIdle();
    built->session->beginStreaming(640, 480, 30);
    h.executor.runUntilIdle();
    const auto frame = [&] {
        // The frame stamp stays 0 throughout, so the windows here are measured by the harness
        // clock.
        h.capturer().onFrame(std::make_shared<platform::PixelBuffer>(
                                 platform::PixelBuffer::make(640, 480, platform::PixelBuffer::Format::yuv420FullRange)),
                             0);
        h.executor.runUntilIdle();
    };
    const auto reports = [&] { return h.log().countStartingWith("🖥 显示器帧率：采集 "); };
    frame();
    EXPECT_EQ(reports(), 0u);
    h.clock.advance(1.0);
    frame();
    EXPECT_EQ(reports(), 0u);
    // At 1.0 s the window is still open; at 1.6 s this frame closes it and writes the first
    // report.
    h.clock.advance(0.6);
    frame();
    EXPECT_EQ(reports(), 1u);
    // The frame after the pause writes no report, as a window stretched over 12 s would show a
    // false low rate.
    h.clock.advance(12);
    frame();
    EXPECT_EQ(reports(), 1u);
    built->session->terminate("测试结束");
    h.executor.runUntilIdle();
}

}  // namespace
