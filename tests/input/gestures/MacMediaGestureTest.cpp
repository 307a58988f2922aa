/*
 * Drives the media gesture with scroll distances and checks what reaches the volume, the playback
 * callback and the key sink. Vertical movement becomes volume steps and horizontal movement
 * becomes seeks, sent as playback commands or as arrow keys depending on the player. The clock and
 * executor are simulated, so advancing the executor both ends strokes and runs delayed commands.
 * The fakes are changed in mid-test to imitate a lagging or unsupported volume or a different
 * player.
 */
#include <gtest/gtest.h>

#include "input/gestures/MacMediaGesture.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

// The switch governs all four answers. The bundle id can also be emptied by itself, which gives a
// player that is known by name only.
class FixedContext final : public MediaContextSource {
public:
    bool isMediaContext() override { return on; }
    bool isMediaContextLenient() override { return on; }
    std::optional<std::string> currentMediaAppName() override {
        return on ? std::optional<std::string>("Player") : std::nullopt;
    }
    std::optional<std::string> currentMediaAppBundleID() override { return on ? bundleID : std::nullopt; }
    bool on = true;
    std::optional<std::string> bundleID = "com.apple.QuickTimePlayerX";
};

// An attempt is recorded even when the device does not work, but the level then stays as it was.
// Tests may overwrite the level to play a system that reports an old value.
class FakeVolume final : public SystemVolumeServiceSeam {
public:
    std::optional<VolumeState> set(float volume) override {
        sets.push_back(volume);
        if (!works) return std::nullopt;
        level = volume;
        return VolumeState{level, false};
    }
    std::optional<VolumeState> current() override {
        if (!works) return std::nullopt;
        return VolumeState{level, false};
    }
    float level = 0.5f;
    bool works = true;
    std::vector<float> sets;
};

// The gesture is declared last because its construction uses the members above it and its
// callbacks write to them; moving it up would hand out objects not yet constructed.
class MediaGestureTest : public ::testing::Test {
protected:
    platform::TestClock clock{1000.0};
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    FixedContext context;
    FakeVolume volume;
    platform::RecordingKeyEventSink keys;
    std::vector<std::pair<MediaPlaybackCommand, double>> playback;
    int momentumCancels = 0;
    std::shared_ptr<MacMediaGesture> gesture =
        MacMediaGesture::make({clock, executor, context, volume, keys,
                               [this](MediaPlaybackCommand c) { playback.emplace_back(c, clock.uptime()); },
                               [this] { ++momentumCancels; }, nullptr});
};

TEST_F(MediaGestureTest, UpwardStrokesRaiseTheVolumeInSixteenthsKeepingTheRest) {
    // Negative y is upwards and 10 points make one step of a sixteenth, so -25 gives two steps.
    EXPECT_TRUE(gesture->routeScroll(0, -25));  // two steps up, −5 kept
    ASSERT_EQ(volume.sets.size(), 1u);
    EXPECT_FLOAT_EQ(volume.sets[0], 0.5f + 2.0f / 16);
    volume.level = 0.1f;  // the system lags behind: the next step builds on the target
    executor.advance(0.05);
    // The kept -5 and this -5 complete one more step. It is added to the earlier target of 0.625,
    // giving 0.6875; starting from the reported 0.1 would make the volume jump down.
    EXPECT_TRUE(gesture->routeScroll(0, -5));
    ASSERT_EQ(volume.sets.size(), 2u);
    EXPECT_FLOAT_EQ(volume.sets[1], 0.5f + 3.0f / 16);
    EXPECT_EQ(momentumCancels, 2);

    executor.advance(1.5);  // a new stroke: target and rest forgotten
    volume.level = 0.5f;
    EXPECT_TRUE(gesture->routeScroll(0, -55));  // four steps (the cap), −15 kept
    EXPECT_FLOAT_EQ(volume.sets.back(), 0.75f);
    executor.advance(0.05);
    // The kept -15 and this -5 make 20 points, hence two steps: movement beyond the cap is
    // delayed, not lost.
    gesture->routeScroll(0, -5);
    EXPECT_FLOAT_EQ(volume.sets.back(), 0.75f + 2.0f / 16);
    EXPECT_EQ(log.countStartingWith("🔊 媒体音量（系统）：上滑 4 档 50% → 75%（Player）"), 1u) << log.dump();
}

TEST_F(MediaGestureTest, OffContextLeavesTheScrollAloneAndStepZeroDoesNothing) {
    context.on = false;
    EXPECT_FALSE(gesture->routeScroll(0, -50));
    EXPECT_TRUE(volume.sets.empty());
    EXPECT_FALSE(gesture->volume(0).has_value());
    gesture->seek(0);
    // Seeks can be sent later through the executor, so time has to pass before an empty list
    // proves anything.
    executor.advance(2);
    EXPECT_TRUE(playback.empty());
    volume.works = false;
    EXPECT_FALSE(gesture->volume(1).has_value());
    executor.runUntilIdle();
    EXPECT_EQ(log.count("🔊 媒体手势：这台输出设备不支持软件音量（读不到当前值）"), 1u);
}

TEST_F(MediaGestureTest, SeekTiersAreRateLimitedAndFlushed) {
    // Small steps right: tier 1 as the stroke passes 30 points.
    for (int i = 0; i < 7; ++i) {
        gesture->routeScroll(5, 0);
        executor.advance(0.01);
    }
    executor.runUntilIdle();
    ASSERT_EQ(playback.size(), 1u);
    EXPECT_EQ(playback[0].first, MediaPlaybackCommand::fast);
    // Past 100 points within 0.3 s: tier 2 waits for the rate limit and a flush sends it.
    for (int i = 0; i < 14; ++i) {
        gesture->routeScroll(5, 0);
        executor.advance(0.01);
    }
    EXPECT_EQ(playback.size(), 1u);
    executor.advance(1.5);
    // The second tier adds two commands to the first one, and they too keep 0.3 s between them.
    ASSERT_EQ(playback.size(), 3u);
    EXPECT_NEAR(playback[2].second - playback[1].second, 0.3, 1e-6);

    // One 120-point scroll in a fresh stroke: tier 2 at once.
    playback.clear();
    executor.advance(1);
    gesture->routeScroll(-120, 0);
    executor.advance(1);
    // A negative x seeks backwards, and going straight to the second tier sends its two commands
    // without a separate one for the first.
    ASSERT_EQ(playback.size(), 2u);
    EXPECT_EQ(playback[0].first, MediaPlaybackCommand::rewind);
}

TEST_F(MediaGestureTest, ThePlayerDecidesHowASeekIsSent) {
    struct Case {
        std::optional<std::string> bundleID;
        uint64_t flags;
    };
    for (const Case& c : {Case{"org.videolan.vlc", platform::ModifierFlag::shift}, Case{"com.colliderli.iina", 0}}) {
        keys.clear();
        context.bundleID = c.bundleID;
        executor.advance(2);
        // Nine steps are cut to four presses, each a key down and a key up, which makes the eight
        // strokes. The flags are the same on both halves.
        gesture->seek(-9);  // four presses back
        executor.advance(2);
        const auto strokes = keys.strokes();
        ASSERT_EQ(strokes.size(), 8u);
        for (size_t i = 0; i < strokes.size(); ++i) {
            EXPECT_EQ(strokes[i], (platform::KeyStroke{123, i % 2 == 0, c.flags}));
        }
    }
    // With no bundle id to choose keys by, the seek goes out as playback commands: two from the
    // first call and none from the second.
    context.bundleID = std::nullopt;
    executor.advance(2);
    gesture->seek(2);
    gesture->seek(2);  // faster than the last presses: dropped
    executor.advance(2);
    EXPECT_EQ(playback.size(), 2u);
}

TEST_F(MediaGestureTest, TheAxisLatchesAfterSixPointsAndSwitchesOnClearEvidence) {
    gesture->routeScroll(2, 1);  // undecided: this one seeks by its larger part
    gesture->routeScroll(0.5f, 3);
    EXPECT_TRUE(volume.sets.empty());
    gesture->routeScroll(0, -20);  // latched vertical: volume
    EXPECT_EQ(volume.sets.size(), 1u);
    // The vertical movement so far is at most 1 + 3 + 20 = 24 points, and 1.7 times that is 40.8,
    // so 60 is enough to switch. It passes 30 but not 100, hence one command.
    gesture->routeScroll(60, 0);  // 1.7 × the vertical travel: horizontal
    executor.advance(2);
    EXPECT_EQ(playback.size(), 1u);
    gesture->resetGestures();
    // A NaN distance is still reported as handled while the media context is on.
    EXPECT_TRUE(gesture->routeScroll(std::nanf(""), 0));
}

}  // namespace
