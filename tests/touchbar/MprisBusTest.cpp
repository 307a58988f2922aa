/*
 * Runs the now-playing and playback services over a real D-Bus connection to a player in a child
 * process. A test writes a line to the child, waits for its acknowledgement, then runs the
 * executor until the record shows the change. In the other direction the services issue commands
 * and the child prints the calls it received. The bus has to be up before the child starts, and
 * the child has to report ready before the services are built.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/MediaPlayers.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/DbusSessionServer.h"
#include "support/LogCapture.h"
#include "support/RequireServer.h"
#include "touchbar/MediaPlaybackService.h"
#include "touchbar/NowPlayingService.h"

namespace {

// The real session-bus backend against a private dbus-daemon and a fake player in its own
// process: what it plays reaches `latest`, the commands reach it, and the bus going away is
// told once.
class MprisBusTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    DbusSessionServer bus;
    // Members are destroyed in reverse order, so the services drop their references first, then
    // the child goes, and the bus it talks to goes after it.
    std::unique_ptr<TestChildProcess> fake;
    std::shared_ptr<NowPlayingService> nowPlaying;
    std::shared_ptr<MediaPlaybackService> media;

    void SetUp() override {
        LUMARO_REQUIRE_SERVER(bus.isRunning(), bus.problem());
        fake = std::make_unique<TestChildProcess>(
            std::vector<std::string>{LUMARO_FAKE_MPRIS_PLAYER, bus.address(), "lumarotest", "org.videolan.vlc"});
        ASSERT_TRUE(fake->waitFor("ready")) << "the fake player did not come up";
        nowPlaying =
            NowPlayingService::make({clock, executor, platform::makeSessionBusMediaPlayers(bus.address()), {}, {}});
        // Only the now-playing service is supplied. Tests here must keep to keys and seeks that
        // the player handles itself, since there is no shell, volume, window or pointer behind the
        // rest.
        media = std::make_shared<MediaPlaybackService>(
            MediaPlaybackService::Environment{nowPlaying, {}, nullptr, nullptr, nullptr, nullptr, {}, {}});
    }
    // The child echoes the first word: "track Blue in Green…" is answered by "done track". A line
    // without a space is its own verb. A failed ASSERT leaves this helper but not the calling
    // test.
    void command(const std::string& line) {
        fake->writeLine(line);
        const std::string verb = line.substr(0, line.find(' '));
        ASSERT_TRUE(fake->waitFor("done " + verb)) << line;
    }
    // Within a second of real time, the signals alone (no timer runs) bring the change.
    bool arrives(const std::function<bool(const MusicPlayback&)>& wanted) {
        return executor.runUntil([&] { return wanted(nowPlaying->latest()); }, 1.0);
    }
};

TEST_F(MprisBusTest, TrackAndStatusArriveAndCommandsReachThePlayer) {
    // Tabs separate title, artist and length because titles contain spaces. State set before
    // `start` is what the service finds on connecting; later changes have to arrive as signals.
    command("track Blue in Green\tMiles Davis\t337.5");
    command("status Playing");
    command("position 12");
    nowPlaying->start();
    ASSERT_TRUE(arrives([](const MusicPlayback& p) { return p.valid && p.isPlaying; })) << logs.dump();
    auto latest = nowPlaying->latest();
    EXPECT_EQ(latest.title, "Blue in Green");
    EXPECT_EQ(latest.artist, "Miles Davis");
    EXPECT_EQ(latest.sourceBundleID, "org.videolan.vlc");
    EXPECT_NEAR(latest.durationSec, 337.5, 1e-6);
    EXPECT_NEAR(latest.elapsedSec, 12, 1e-6);

    command("status Paused");
    // `valid` is part of the condition so that a player that vanished cannot pass for a paused
    // one.
    ASSERT_TRUE(arrives([](const MusicPlayback& p) { return p.valid && !p.isPlaying; }));
    command("track So What\tMiles Davis\t545");
    ASSERT_TRUE(arrives([](const MusicPlayback& p) { return p.title == "So What"; }));

    EXPECT_TRUE(media->send(MediaPlaybackService::MediaKey::playPause));
    EXPECT_TRUE(fake->waitFor("call PlayPause"));
    ASSERT_TRUE(arrives([](const MusicPlayback& p) { return p.isPlaying; }));
    EXPECT_TRUE(media->seek(500, "org.videolan.vlc", 545).ok);
    // 500 thousandths of 545 seconds is 272.5 seconds, which MPRIS carries as 272500000
    // microseconds.
    EXPECT_TRUE(fake->waitFor("call SetPosition /org/lumaro/track/1 272500000"));
    EXPECT_TRUE(media->send(MediaPlaybackService::MediaKey::fast));
    EXPECT_TRUE(fake->waitFor("call Seek 5000000"));
}

TEST_F(MprisBusTest, ThePlayerLeavingMakesTheRecordInvalidAndAKilledBusIsOneLoss) {
    command("track Song\tArtist\t100");
    command("status Playing");
    nowPlaying->start();
    ASSERT_TRUE(arrives([](const MusicPlayback& p) { return p.valid; }));
    // Quitting is acknowledged with "bye" rather than "done quit", so `command` cannot be used.
    fake->writeLine("quit");
    ASSERT_TRUE(fake->waitFor("bye"));
    ASSERT_TRUE(arrives([](const MusicPlayback& p) { return !p.valid; }));

    bus.kill();
    ASSERT_TRUE(executor.runUntil([&] { return nowPlaying->connection() == nullptr; }, 5.0));
    executor.advance(30);  // the reconnect finds no bus and is not retried
    EXPECT_EQ(logs.countStartingWith("音乐：正在播放读取意外退出"), 1u) << logs.dump();
    EXPECT_EQ(logs.count("音乐：正在播放读取意外退出（第 1 次），1s 后重启"), 1u);
    EXPECT_EQ(logs.countStartingWith("音乐：启动正在播放读取失败 — "), 1u);
    nowPlaying->stop();
}

}  // namespace
