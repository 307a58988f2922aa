/*
 * Checks how scripted player lists become one now-playing record, which player is chosen, how its
 * ID is derived and when a lost bus is reconnected. Each step replaces the whole player list and
 * drains the executor before reading the result. `updates` collects announced records through the
 * update callback, while the fixture's `observed` also counts records that changed nothing.
 * Reconnect delays are measured by advancing the virtual clock.
 */
#include <gtest/gtest.h>

#include "touchbar/TouchBarFixture.h"

namespace {

class NowPlayingServiceTest : public TouchBarFixture {
protected:
    std::vector<MusicPlayback> updates;
    void SetUp() override {
        TouchBarFixture::SetUp();
        // Registered before a test calls `start`, so the first record is captured too.
        nowPlaying->setOnUpdate([this](const MusicPlayback& p) { updates.push_back(p); });
    }
};

TEST_F(NowPlayingServiceTest, LineBreaksAndTabsBecomeSpacesAndEqualRecordsAnnounceOnce) {
    // Each control character becomes one space and runs are not merged: the line feed gives one,
    // the carriage return and tab give two.
    auto p = player("org.mpris.MediaPlayer2.vlc", "Playing", "Line\none\r\ttwo");
    players->setPlayers({p});
    nowPlaying->start();
    executor.runUntilIdle();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].title, "Line one  two");
    EXPECT_TRUE(updates[0].valid);
    EXPECT_TRUE(updates[0].isPlaying);
    EXPECT_EQ(updates[0].durationSec, 200);
    EXPECT_EQ(updates[0].elapsedSec, 10);

    players->setPlayers({p});  // the same again: heard, observed, not announced
    executor.runUntilIdle();
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(observed, 2);

    // While it plays the position is read every second.
    p.positionSec = 11;
    // A new position alone makes the record different, so this one is announced.
    players->setPlayers({p});
    executor.runUntilIdle();
    EXPECT_EQ(updates.size(), 2u);
    const int before = observed;
    executor.advance(3);
    EXPECT_EQ(observed, before + 3);
    executor.runUntilIdle();
    // The line is written once for two announced records, because the position that changed
    // between them is not part of it.
    EXPECT_EQ(logs.count("音乐：正在播放 → org.videolan.vlc 《Line one  two》 / Artist（200s，播放中）"), 1u)
        << logs.dump();
}

TEST_F(NowPlayingServiceTest, TheLatestToStartPlayingWinsElseTheLatestPaused) {
    // Draining after each change lets the service see the starts and pauses one at a time, which
    // is what its choice rests on. The list order stays a, b, yet A wins once it plays, so the
    // place in the list does not decide.
    auto a = player("org.mpris.MediaPlayer2.vlc", "Paused", "A");
    auto b = player("org.mpris.MediaPlayer2.spotify", "Paused", "B");
    players->setPlayers({a});
    nowPlaying->start();
    executor.runUntilIdle();
    players->setPlayers({a, b});
    executor.runUntilIdle();
    EXPECT_EQ(nowPlaying->latest().title, "B");  // the latest paused
    a.playbackStatus = "Playing";
    players->setPlayers({a, b});
    executor.runUntilIdle();
    EXPECT_EQ(nowPlaying->latest().title, "A");
    EXPECT_EQ(nowPlaying->currentPlayer()->busName, "org.mpris.MediaPlayer2.vlc");
    // Both play now, and B takes over because it started later.
    b.playbackStatus = "Playing";
    players->setPlayers({a, b});
    executor.runUntilIdle();
    EXPECT_EQ(nowPlaying->latest().sourceBundleID, "com.spotify.client");
    players->setPlayers({});
    executor.runUntilIdle();
    EXPECT_FALSE(nowPlaying->latest().valid);
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("音乐：现在没有正在播放的内容（媒体入口将从触控栏消失）"), 1u);
}

TEST(NowPlayingIDs, ThePlayerIDComesFromTheScanElseTheBusNameThroughTheAliases) {
    // Knows a single desktop entry, so the other rows have to fall back to the bus name.
    auto scan = [](const std::string& entry) -> std::optional<std::string> {
        if (entry == "org.gnome.Rhythmbox3") return std::string("rhythmbox");
        return std::nullopt;
    };
    struct Row {
        std::string bus, entry, expected;
    };
    // With no scan match the common prefix and an instance suffix are dropped and the rest goes
    // through the aliases: "firefox.instance_1_42" becomes "firefox", then "org.mozilla.firefox".
    // "mpv" has no alias and stays as it is.
    const std::vector<Row> rows{
        {"org.mpris.MediaPlayer2.rhythmbox", "org.gnome.Rhythmbox3", "rhythmbox"},
        {"org.mpris.MediaPlayer2.firefox.instance_1_42", "firefox-esr", "org.mozilla.firefox"},
        {"org.mpris.MediaPlayer2.firefox.instance_1_42", "", "org.mozilla.firefox"},
        {"org.mpris.MediaPlayer2.chromium.instance7", "", "com.google.Chrome"},
        {"org.mpris.MediaPlayer2.spotify", "spotify", "com.spotify.client"},
        {"org.mpris.MediaPlayer2.vlc", "", "org.videolan.vlc"},
        {"org.mpris.MediaPlayer2.mpv", "", "mpv"},
    };
    for (const auto& row : rows) {
        platform::MediaPlayerState p;
        p.busName = row.bus;
        p.desktopEntry = row.entry;
        EXPECT_EQ(NowPlayingService::playerBundleID(p, scan), row.expected) << row.bus;
    }
    EXPECT_EQ(NowPlayingService::describe("com.spotify.client"), "Spotify");
    EXPECT_EQ(NowPlayingService::describe("org.mozilla.firefox"), "网页媒体（Firefox）");
    EXPECT_EQ(NowPlayingService::describe("mpv"), "mpv");
}

TEST_F(NowPlayingServiceTest, TheSixthLossGivesUpAndStartConnectsAtOnce) {
    nowPlaying->start();
    executor.runUntilIdle();
    // The wait grows by a second per loss. For loss 3, the count is still 3 after 2.99 seconds and
    // 4 after 3.01.
    for (int loss = 1; loss <= 5; ++loss) {
        players->dropBus();
        executor.runUntilIdle();
        EXPECT_EQ(nowPlaying->connection(), nullptr);
        executor.advance(std::min(loss, 5) - 0.01);
        EXPECT_EQ(players->connects(), loss) << loss;
        executor.advance(0.02);
        EXPECT_EQ(players->connects(), loss + 1) << loss;
    }
    players->dropBus();
    executor.advance(60);
    // One first connection and five restarts make six; the sixth loss adds none even after a
    // minute.
    EXPECT_EQ(players->connects(), 6);
    EXPECT_EQ(logs.count("音乐：正在播放读取意外退出（第 1 次），1s 后重启"), 1u) << logs.dump();
    EXPECT_EQ(logs.count("音乐：正在播放读取意外退出（第 5 次），5s 后重启"), 1u);
    EXPECT_EQ(logs.count("音乐：正在播放读取已连续退出 6 次，不再重启（播放信息将一直为空）"), 1u);

    nowPlaying->start();
    // Checked without draining the executor: `start` connects within the call, even after the
    // service gave up.
    EXPECT_EQ(players->connects(), 7);
    EXPECT_NE(nowPlaying->connection(), nullptr);
}

TEST_F(NowPlayingServiceTest, StopWhileARestartWaitsLeavesItStoppedAndARefusedBusIsNotRetried) {
    nowPlaying->start();
    executor.runUntilIdle();
    players->dropBus();
    executor.runUntilIdle();
    // The restart was due after one second. Stopping has to cancel it, or the count would reach 2
    // within the ten seconds below.
    nowPlaying->stop();
    executor.advance(10);
    EXPECT_EQ(players->connects(), 1);

    players->refuseConnections(true);
    nowPlaying->start();
    executor.advance(30);
    // The refused attempt is counted too, so 2 means one try and no repeat. A refusal at connect
    // time is handled differently from losing a working bus.
    EXPECT_EQ(players->connects(), 2);
    EXPECT_EQ(logs.count("音乐：启动正在播放读取失败 — no session bus"), 1u) << logs.dump();
}

}  // namespace
