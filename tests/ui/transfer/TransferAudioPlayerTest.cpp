/*
 * Checks playback position, length and play state against scripted audio files, with time moved by
 * hand on a virtual clock. A test loads a path, advances the executor and then reads the
 * observables, which change on a tick every 0.2 s or at once on a skip, seek, toggle, load or
 * stop. The seeks that reach the scripted player are recorded in order, so a test can tell a real
 * seek from a changed number. Expected positions depend on the last tick passed, not on the exact
 * time reached.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/sim/ScriptedAudioFilePlayer.h"
#include "platform/sim/VirtualExecutor.h"
#include "ui/transfer/TransferAudioPlayer.h"

namespace {

using platform::ScriptedAudioFiles;

class TransferAudioPlayerTest : public ::testing::Test {
protected:
    // The second number is the length in seconds and the third the delay before it is known:
    // /late.mp3 still has no length 1.1 s after its load. /padded.m4a adds 0.04 s of sound past
    // its length of 3.
    TransferAudioPlayerTest() {
        files.script("/a.m4a", {true, 30, 0.1});
        files.script("/short.mp3", {true, 3, 0.1});
        files.script("/late.mp3", {true, 20, 1.5});
        files.script("/padded.m4a", {true, 3, 0.1, 0.04});
    }
    // Plays `path` and lets the first ticks learn its length.
    void loadAndSettle(const std::string& path) {
        // The fixture takes loadedAt when it is built, which equals the load time only while no
        // time has passed. A test that loads again later must set loadedAt itself before it calls
        // playTo.
        player.load(path);
        executor.advance(0.2);
    }
    // Moves playback on to `seconds` from the load, through the ticks.
    void playTo(double seconds) { executor.advanceTo(loadedAt + seconds); }

    // Declaration order matters here: the executor needs the clock, the files need the executor's
    // queue and the player needs both. Destruction runs the other way, so the player goes first.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScriptedAudioFiles files{executor.mainQueue()};
    TransferAudioPlayer player{executor.mainQueue(), files.factory()};
    double loadedAt = clock.uptime();
};

TEST_F(TransferAudioPlayerTest, TheClockReadsWholeSecondsRoundedHalfAway) {
    // Rounding comes before the split into fields, so 59.5 becomes 60 and carries into the
    // minutes, and 3599.5 carries on into the hours. 3725 is 3600 + 2 * 60 + 5. Infinity, NaN and
    // negatives read as nought.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},
        {-0.0, "0:00"},
        {59.4, "0:59"},
        {59.5, "1:00"},
        {3599.4, "59:59"},
        {3599.5, "1:00:00"},
        {3725, "1:02:05"},
        {360000, "100:00:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {-1, "0:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(TransferAudioPlayer::clock(c.seconds), c.text) << c.seconds;
}

TEST_F(TransferAudioPlayerTest, TheFractionStaysBetweenZeroAndOne) {
    EXPECT_EQ(player.fraction(), 0);
    player.current().set(12);
    EXPECT_EQ(player.fraction(), 0) << "no length yet";
    // 12 of 10 would be 1.2 and is held at 1. A nought length, a negative position and NaN each
    // give 0 instead of a ratio.
    player.duration().set(10);
    EXPECT_EQ(player.fraction(), 1);
    player.current().set(2.5);
    EXPECT_DOUBLE_EQ(player.fraction(), 0.25);
    player.current().set(-3);
    EXPECT_EQ(player.fraction(), 0);
    player.current().set(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(player.fraction(), 0);
}

TEST_F(TransferAudioPlayerTest, LoadPlaysFromTheStartAndTicksFiveTimesASecond) {
    player.load("/a.m4a");
    EXPECT_TRUE(player.isPlaying().get());
    EXPECT_EQ(player.duration().get(), 0);
    EXPECT_EQ(player.timeText(), "0:00 / 0:00");
    executor.advance(0.1);
    EXPECT_EQ(player.current().get(), 0) << "nothing moves between ticks";
    executor.advance(0.1);
    EXPECT_NEAR(player.current().get(), 0.2, 1e-6);
    EXPECT_EQ(player.duration().get(), 30);
    // Ticks fall on multiples of 0.2 s from the load, so at 12.3 s the last one was at 12.2 s and
    // that is the position read.
    playTo(12.3);
    EXPECT_NEAR(player.current().get(), 12.2, 1e-6);
    EXPECT_EQ(player.timeText(), "0:12 / 0:30");
}

TEST_F(TransferAudioPlayerTest, SkipsStopAtTheEndsAndWaitForTheLength) {
    player.load("/late.mp3");
    // The length of this file arrives at 1.5 s. Before that a skip or seek has no end to be held
    // against and must leave both the player and the position alone.
    executor.advance(1.1);
    player.skip(5);
    player.seek(0.5);
    EXPECT_TRUE(files.last()->seeks.empty()) << "the length is not known yet";
    EXPECT_NEAR(player.current().get(), 1.0, 1e-6);

    player.load("/a.m4a");
    // This load comes 1.1 s into the test, so playTo needs the new starting point.
    loadedAt = clock.uptime();
    playTo(10.1);
    EXPECT_NEAR(player.current().get(), 10, 1e-6);
    // 10 - 15 is held at 0, and the position shows it without waiting for a tick. Exactly one
    // seek, an exact one, reaches the player.
    player.skip(-15);
    EXPECT_EQ(player.current().get(), 0);
    ASSERT_EQ(files.last()->seeks.size(), 1u);
    EXPECT_EQ(files.last()->seeks[0].seconds, 0);
    EXPECT_TRUE(files.last()->seeks[0].exact);

    // seek takes a fraction of the length, while skip takes seconds: 25/30 of 30 s is 25 s, and 15
    // s more would be 40 s, held at 30.
    player.seek(25.0 / 30.0);
    EXPECT_NEAR(player.current().get(), 25, 1e-9);
    player.skip(15);
    EXPECT_EQ(player.current().get(), 30) << "exactly the length";
    EXPECT_EQ(files.last()->seeks.back().seconds, 30);
    EXPECT_TRUE(player.isPlaying().get()) << "skipping keeps the playing state";

    // Fractions outside 0 to 1 are held at the ends, so 2 seeks to 30 s and -1 to 0 s.
    player.seek(2);
    EXPECT_EQ(files.last()->seeks.back().seconds, 30);
    player.seek(-1);
    EXPECT_EQ(files.last()->seeks.back().seconds, 0);
}

// A file that sounds a little longer than its reported length: the clock never reads past the
// length, before the end, at it or on the ticks after it.
TEST_F(TransferAudioPlayerTest, TheClockStopsAtTheLengthOfAFileThatPlaysPastIt) {
    loadAndSettle("/padded.m4a");
    // Steps of 0.01 s look between the ticks too, and cross both the length at 3 s and the end of
    // the sound at 3.04 s.
    for (double t = 2.9; t < 3.6; t += 0.01) {
        playTo(t);
        EXPECT_LE(player.current().get(), player.duration().get()) << "at " << t;
    }
    EXPECT_FALSE(player.isPlaying().get());
    EXPECT_EQ(player.current().get(), 3);
    EXPECT_EQ(player.timeText(), "0:03 / 0:03");
}

TEST_F(TransferAudioPlayerTest, AfterTheEndPlayStartsAgainFromZero) {
    loadAndSettle("/short.mp3");
    playTo(3.4);
    EXPECT_FALSE(player.isPlaying().get());
    EXPECT_EQ(player.current().get(), 3);
    EXPECT_EQ(player.fraction(), 1);
    EXPECT_EQ(player.timeText(), "0:03 / 0:03");

    // A toggle at the end seeks to the start before playing, and this seek is not exact, unlike
    // the one a skip makes.
    player.toggle();
    EXPECT_TRUE(player.isPlaying().get());
    EXPECT_EQ(player.current().get(), 0);
    ASSERT_FALSE(files.last()->seeks.empty());
    EXPECT_EQ(files.last()->seeks.back().seconds, 0);
    EXPECT_FALSE(files.last()->seeks.back().exact);
    executor.advance(1.05);
    EXPECT_NEAR(player.current().get(), 1.0, 1e-6);
}

TEST_F(TransferAudioPlayerTest, APauseJustBeforeTheEndRestartsButOneEarlierResumes) {
    // Paused 0.1 s and 0.2 s before the end; the ticks go on reading the paused position.
    const struct {
        double pausedAt;
        bool restarts;
    } cases[] = {{2.9, true}, {2.8, false}};
    for (const auto& c : cases) {
        player.load("/short.mp3");
        loadedAt = clock.uptime();
        playTo(c.pausedAt);
        player.toggle();
        EXPECT_FALSE(player.isPlaying().get());
        // The last tick before a pause at 2.9 s read 2.8, so a wait across further ticks shows
        // that the paused position itself is read and then stays put.
        executor.advance(1.0);
        EXPECT_NEAR(player.current().get(), c.pausedAt, 1e-6) << "paused";
        // The seek count tells the cases apart: a restart adds one seek, a resume adds none. With
        // 3 s of sound, 0.1 s left restarts and 0.2 s left resumes.
        const size_t seeks = files.last()->seeks.size();
        player.toggle();
        EXPECT_TRUE(player.isPlaying().get());
        EXPECT_EQ(files.last()->seeks.size(), seeks + (c.restarts ? 1 : 0)) << c.pausedAt;
        EXPECT_NEAR(player.current().get(), c.restarts ? 0 : c.pausedAt, 1e-6) << c.pausedAt;
    }
}

TEST_F(TransferAudioPlayerTest, ALoadWhilePlayingDropsTheOldFileAndItsTicks) {
    files.script("/half.mp3", {true, 0.5, 0.1});
    loadAndSettle("/half.mp3");
    // The new load falls 0.3 s after the old one. The later advance of 0.45 s therefore reaches
    // 0.75 s, past the old end at 0.5 s, while the new file's own ticks come 0.2 and 0.4 s after
    // its load.
    executor.advance(0.1);
    player.load("/a.m4a");
    EXPECT_EQ(player.current().get(), 0);
    EXPECT_EQ(player.duration().get(), 0);
    EXPECT_TRUE(player.isPlaying().get());
    ASSERT_EQ(files.players().size(), 1u) << "the old player is gone";
    EXPECT_EQ(files.last()->path(), "/a.m4a");
    // Past the old file's end and its old tick times: only the new file counts.
    executor.advance(0.45);
    EXPECT_NEAR(player.current().get(), 0.4, 1e-6);
    EXPECT_EQ(player.duration().get(), 30);
    EXPECT_TRUE(player.isPlaying().get());
}

TEST_F(TransferAudioPlayerTest, StopForgetsTheFileAndEndsTheTicks) {
    loadAndSettle("/a.m4a");
    player.stop();
    EXPECT_FALSE(player.hasFile());
    EXPECT_FALSE(player.isPlaying().get());
    EXPECT_EQ(player.timeText(), "0:00 / 0:00");
    executor.advance(1.0);
    EXPECT_EQ(player.current().get(), 0) << "no tick after the stop";
    // With no file, toggle and skip must do nothing; a toggle that only flipped the flag would
    // show playing with nothing loaded.
    player.toggle();
    player.skip(5);
    EXPECT_FALSE(player.isPlaying().get());
}

TEST_F(TransferAudioPlayerTest, AFileThatDoesNotOpenKeepsANoughtLength) {
    // This path was never scripted. A player object is still made for it, which is why
    // files.last() can be asked for its seeks below.
    player.load("/missing.mp3");
    executor.advance(2.0);
    EXPECT_FALSE(player.isPlaying().get()) << "the first tick reads the player's own report";
    EXPECT_EQ(player.timeText(), "0:00 / 0:00");
    // The length stays 0, so these are dropped just as they are for a file whose length is still
    // on its way.
    player.skip(15);
    player.seek(0.5);
    EXPECT_TRUE(files.last()->seeks.empty());
    EXPECT_EQ(player.fraction(), 0);
}

}  // namespace
