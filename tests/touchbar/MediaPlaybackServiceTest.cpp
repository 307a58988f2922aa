/*
 * Checks how media keys, seeks, volume, mute and the love script turn into calls on the fixture's
 * simulated players, output, windows and a fake osascript. `playing` publishes a player through
 * `nowPlaying`, which `media` consults for the target of a key or seek. The tests then compare
 * return values with what the simulated parts recorded. Log lines are counted after the executor
 * has been drained.
 */
#include <gtest/gtest.h>

#include "touchbar/TouchBarFixture.h"

namespace {

class MediaPlaybackServiceTest : public TouchBarFixture {
protected:
    std::vector<std::string> scripts;
    void SetUp() override {
        TouchBarFixture::SetUp();
        // The script text is the third argument; `at` throws if a call carries fewer. The answer
        // is "ok" whatever the script says, so what a script would do is judged from its recorded
        // text.
        processes.respond(MediaPlaybackService::kOsascript, [this](const platform::ProcessRequest& request) {
            scripts.push_back(request.arguments.at(2));
            return platform::FakeProcessRunner::exited(0, "ok\n");
        });
    }
    // Replaces the whole player list, then drains the executor so that the record is in place
    // before the caller sends a key or seeks.
    void playing(platform::MediaPlayerState state) {
        players->setPlayers({std::move(state)});
        nowPlaying->start();
        executor.runUntilIdle();
    }
};

TEST(MediaKeys, RawValuesSixteenToTwenty) {
    EXPECT_EQ(MediaPlaybackService::mediaKey(16), MediaPlaybackService::MediaKey::playPause);
    EXPECT_EQ(MediaPlaybackService::mediaKey(20), MediaPlaybackService::MediaKey::rewind);
    // 15 and 21 sit just outside the accepted range and must give no key rather than the nearest
    // one.
    EXPECT_EQ(MediaPlaybackService::mediaKey(15), std::nullopt);
    EXPECT_EQ(MediaPlaybackService::mediaKey(21), std::nullopt);
}

TEST_F(MediaPlaybackServiceTest, KeysGoToThePlayingPlayerAndFastAndRewindSeekFiveSeconds) {
    using K = MediaPlaybackService::MediaKey;
    EXPECT_FALSE(media->send(K::playPause));  // nothing plays
    playing(player("org.mpris.MediaPlayer2.vlc", "Playing"));
    for (const K key : {K::playPause, K::next, K::previous, K::fast, K::rewind}) EXPECT_TRUE(media->send(key));
    using C = platform::ScriptedMediaPlayers::Call;
    const std::string bus = "org.mpris.MediaPlayer2.vlc";
    // The order matters in this comparison, and the refused first send leaves no entry. Seek
    // offsets are in seconds here, signed for the direction.
    EXPECT_EQ(players->calls(), (std::vector<C>{{bus, "PlayPause", 0, {}},
                                                {bus, "Next", 0, {}},
                                                {bus, "Previous", 0, {}},
                                                {bus, "Seek", 5, {}},
                                                {bus, "Seek", -5, {}}}));
    executor.runUntilIdle();
    // The one failure line belongs to the send made before a player existed; the five that
    // succeeded add none.
    EXPECT_EQ(logs.count("音乐：发媒体键失败（key=16 down=false up=false）"), 1u) << logs.dump();
}

TEST_F(MediaPlaybackServiceTest, SeekRules) {
    using R = MediaPlaybackService::SeekResult;
    // Arguments are the position in thousandths, the app ID and the track length in seconds. The
    // missing app is reported first, although the length of 0 would be refused too.
    EXPECT_EQ(media->seek(500, "", 0), R::failed("读不到正在播放的是哪个 App"));
    EXPECT_EQ(media->seek(500, "com.apple.Music", 0.5), R::failed("读不到曲目时长"));
    // 1200 is past the end and is held to 1000, so the script asks for the full 215.43 seconds.
    EXPECT_EQ(media->seek(1200, "com.apple.Music", 215.43), R::success());
    // One script in total: the two refused seeks before it ran none.
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("            set player position to 215.43\n"), std::string::npos) << scripts[0];
    EXPECT_EQ(media->seek(500, "org.mozilla.firefox", 100),
              R::failed("网页媒体不支持拖进度（那个位置是网页内容，点下去会误触）"));
    EXPECT_EQ(media->seek(500, "com.spotify.client", 100), R::failed("Spotify 的进度条位置还没标定，暂不支持拖进度"));

    // A player that seeks itself is told the position.
    playing(player("org.mpris.MediaPlayer2.vlc", "Playing", "Song", 200, 10, true));
    // 500 thousandths of 200 seconds is the 100 expected below, sent with the track ID that
    // `player` fills in.
    EXPECT_EQ(media->seek(500, "org.videolan.vlc", 200), R::success());
    ASSERT_FALSE(players->calls().empty());
    EXPECT_EQ(players->calls().back(),
              (platform::ScriptedMediaPlayers::Call{"org.mpris.MediaPlayer2.vlc", "SetPosition", 100, "/track/1"}));

    // One that cannot is clicked on its progress bar, 80 points above the bottom.
    EXPECT_EQ(media->seek(250, "org.example.player", 100),
              R::failed("org.example.player 没有打开的窗口，点不到进度条"));
    workspace->setApplications({{7, "org.example.player", "Player"}});
    // Areas are 120000, 480000 and 480000. Window 2 wins the tie, so the click lands at x = 0 +
    // 0.25 × 800 = 200 and y = 600 − 80 = 520; window 3 would have given 150 and 720.
    workspace->setWindows(
        std::vector<platform::WindowListEntry>{{1, 7, "Player", 0, platform::Rect{100, 50, 400, 300}, 1},
                                               {2, 7, "Player", 0, platform::Rect{0, 0, 800, 600}, 1},
                                               {3, 7, "Player", 0, platform::Rect{0, 0, 600, 800}, 1}});
    EXPECT_EQ(media->seek(250, "org.example.player", 100), R::success());
    EXPECT_EQ(workspace->activationRequests(), std::vector<int>{7});
    const auto posted = pointer->posted();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].event.type, platform::MouseEventType::mouseMoved);
    EXPECT_EQ(posted[1].event.type, platform::MouseEventType::leftMouseDown);
    EXPECT_EQ(posted[2].event.type, platform::MouseEventType::leftMouseUp);
    EXPECT_EQ(posted[1].event.location, (platform::Point{200, 520}));  // the earlier of two equal areas
    // The fixture records these pauses in seconds instead of sleeping. The list proves their order
    // and length, not which event each one precedes.
    EXPECT_EQ(slept, (std::vector<double>{0.9, 0.03, 0.03}));
}

TEST_F(MediaPlaybackServiceTest, CanSeekMatchesTheSeekPathsAndNeedsAWindowWiderThanTwoHundred) {
    EXPECT_FALSE(media->canSeek(""));
    EXPECT_TRUE(media->canSeek("com.apple.Music"));
    EXPECT_FALSE(media->canSeek("com.google.Chrome"));
    EXPECT_FALSE(media->canSeek("com.spotify.client"));
    workspace->setApplications({{7, "org.example.player", "Player"}});
    // Exactly 200 wide is refused despite its height, while 201 wide is accepted below: the width
    // bound is strict.
    workspace->setWindows(
        std::vector<platform::WindowListEntry>{{1, 7, "Player", 0, platform::Rect{0, 0, 200, 500}, 1}});
    EXPECT_FALSE(media->canSeek("org.example.player"));
    workspace->setWindows(
        std::vector<platform::WindowListEntry>{{1, 7, "Player", 0, platform::Rect{0, 0, 201, 121}, 1}});
    EXPECT_TRUE(media->canSeek("org.example.player"));
    playing(player("org.mpris.MediaPlayer2.mpv", "Playing", "Song", 100, 1, true));
    EXPECT_TRUE(media->canSeek("mpv"));  // no window, but it seeks itself
}

TEST_F(MediaPlaybackServiceTest, VolumeMuteAndLove) {
    // Out-of-range percentages are clamped and still count as success: 150 becomes 1.0 and −5
    // becomes 0.0.
    EXPECT_TRUE(media->setVolume(150));
    EXPECT_EQ(output->device(1).elements[0].volume, 1.0f);
    EXPECT_TRUE(media->setVolume(-5));
    EXPECT_EQ(output->device(1).elements[0].volume, 0.0f);
    EXPECT_EQ(media->systemMuted(), false);
    // `toggleMute` returns the state after the switch. Volume 0 did not count as muted just above.
    EXPECT_EQ(media->toggleMute(), true);
    EXPECT_EQ(media->systemMuted(), true);
    EXPECT_EQ(media->toggleMute(), false);

    // Spotify is turned down before a script is run, which the empty `scripts` confirms.
    EXPECT_EQ(media->loveCurrentTrack(MusicSource::spotify), MediaPlaybackService::LoveResult::unsupported);
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(media->loveCurrentTrack(MusicSource::appleMusic), MediaPlaybackService::LoveResult::ok);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0],
              "tell application \"Music\"\n    if it is running then\n        if player state is not stopped then\n"
              "            set loved of current track to true\n            return \"ok\"\n        end if\n    end if\n"
              "end tell\nreturn \"none\"");

    // With no default output the mute state is unknown, not false, and setting the volume fails
    // with one line.
    output->setDefault(std::nullopt);
    EXPECT_EQ(media->systemMuted(), std::nullopt);
    EXPECT_FALSE(media->setVolume(10));
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("音乐：设置音量失败（osascript 起不来或被沙箱拦）"), 1u) << logs.dump();
}

TEST_F(MediaPlaybackServiceTest, SourceAvailabilityNamesTheCandidatesOfMissingSources) {
    // Of the four sources one gets a desktop entry, so one line names its app and the other three
    // list their candidates.
    entry("com.spotify.client");
    media->logSourceAvailability();
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("音乐：音源 Spotify → com.spotify.client"), 1u) << logs.dump();
    EXPECT_EQ(logs.countStartingWith("音乐：音源 "), 4u);
    EXPECT_EQ(logs.countContaining("（未找到，候选："), 3u);
}

}  // namespace
