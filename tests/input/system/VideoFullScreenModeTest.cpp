// The video full-screen mode: its scene and browser rules, the latch and the browser streak,
// the player controls, and entering and leaving over the simulated window table.
#include <gtest/gtest.h>

#include "FullScreenFixture.h"

namespace {

using platform::Rect;
using Policy = VideoFullScreenIntent::BrowserFullScreenPolicy;

// Uses the fixture's default policy, under which browsers are left alone; tests of the other
// browser policy need VideoOnlyTrueTest.
class VideoFullScreenModeTest : public ::testing::Test, public FullScreenFixture {
protected:
    // A paused report is still a valid one. That differs from a default MusicPlayback, which
    // stands for nothing playing.
    static MusicPlayback playing(const std::string& source, bool isPlaying = true) {
        MusicPlayback p;
        p.valid = true;
        p.sourceBundleID = source;
        p.isPlaying = isPlaying;
        return p;
    }
    // Runs pending work before counting, so calling it can carry a queued enter or exit to its
    // end. Counts cover the whole test.
    size_t lines(const std::string& text) {
        executor.runUntilIdle();
        return log.countContaining(text);
    }
};

class VideoOnlyTrueTest : public ::testing::Test, public FullScreenFixture {
protected:
    // The policy is passed in when the fixture is constructed, which is why this needs a class of
    // its own.
    VideoOnlyTrueTest() : FullScreenFixture(Policy::videoOnlyTrue) {}
};

// Empty identifiers match nothing. The two lookups of user-added players differ on case: the
// player check finds "com.Example.Player" from a lower-case query, while the scene check needs the
// entry stored in lower case.
TEST_F(VideoFullScreenModeTest, PlayersScenesAndBrowsers) {
    EXPECT_FALSE(video->isVideoScene(""));
    EXPECT_FALSE(video->isDedicatedVideoPlayer(""));
    EXPECT_FALSE(MacVideoFullScreenMode::isWebBrowserBundle(""));
    EXPECT_TRUE(video->isDedicatedVideoPlayer("com.apple.QuickTimePlayerX"));
    settings.set(MacVideoFullScreenMode::extraBundleIDsKey, nlohmann::json::array({"com.Example.Player"}));
    EXPECT_TRUE(video->isDedicatedVideoPlayer("com.example.player"));
    EXPECT_FALSE(video->isVideoScene("com.example.player"));
    settings.set(MacVideoFullScreenMode::extraBundleIDsKey, nlohmann::json::array({"com.example.player"}));
    EXPECT_TRUE(video->isVideoScene("com.example.player"));
    EXPECT_TRUE(MacVideoFullScreenMode::isWebBrowserBundle("com.apple.SafariTechnologyPreview"));
    EXPECT_TRUE(MacVideoFullScreenMode::isWebBrowserBundle("COM.GOOGLE.CHROME"));
    EXPECT_EQ(MacVideoFullScreenMode::canonicalBundleID("vlc"), "org.videolan.vlc");
}

// What counts is that an app reports playback at all, paused or not, unless it is a known audio
// app.
TEST_F(VideoFullScreenModeTest, APausedReportMakesAScene_ButNotForAnAudioApp) {
    nowPlaying->set(playing("com.example.viewer", false));
    EXPECT_TRUE(video->isVideoScene("com.example.viewer"));
    nowPlaying->set(playing("com.spotify.client", false));
    EXPECT_FALSE(video->isVideoScene("com.spotify.client"));
    // Under the shipped policy a browser is never a scene, even while it plays.
    nowPlaying->set(playing("com.google.Chrome"));
    video->observePlayback(playing("com.google.Chrome"));
    EXPECT_FALSE(video->isVideoScene("com.google.Chrome"));
    EXPECT_FALSE(video->browserShouldBePseudoFullScreen("com.google.Chrome"));
}

TEST_F(VideoFullScreenModeTest, WebKitPlayingClearsASafariNote) {
    video->noteVideoFullScreenEnded("com.apple.Safari");
    video->noteVideoFullScreenEnded("com.apple.Safari");
    // Noting the same browser twice logs one line.
    EXPECT_EQ(lines("🎬 视频全屏：com.apple.Safari 已离开原生全屏（v3.108.317"), 1u);
    video->noteVideoFullScreenEnded("");
    video->observePlayback(playing("com.apple.WebKit.GPU", false));
    EXPECT_EQ(lines("又开始播放"), 0u);
    // Safari's playback is reported under the WebKit helper's identifier, which has to be mapped
    // back to Safari, whatever its case, to clear the note. The paused report above must not clear
    // it.
    video->observePlayback(playing("COM.APPLE.WEBKIT.GPU"));
    EXPECT_EQ(lines("🎬 视频全屏：com.apple.safari 又开始播放 ⇒ 恢复「点绿键可进真全屏」（v3.108.311）"), 1u);
}

// Here a browser's treatment depends on playback and on the note together: playing makes it a
// scene, while a note with nothing playing sends it to pseudo full screen.
TEST_F(VideoOnlyTrueTest, TheBrowserRulesUnderVideoOnlyTrue) {
    // A note makes Safari one to take out of native full screen while nothing plays.
    video->noteVideoFullScreenEnded("com.apple.Safari");
    EXPECT_TRUE(video->browserShouldBePseudoFullScreen("com.apple.Safari"));
    nowPlaying->set([] {
        MusicPlayback p;
        p.valid = true;
        p.isPlaying = true;
        p.sourceBundleID = "com.apple.WebKit.GPU";
        return p;
    }());
    EXPECT_FALSE(video->browserShouldBePseudoFullScreen("com.apple.Safari"));
    EXPECT_TRUE(video->isVideoScene("com.apple.Safari"));
    // An empty report replaces the playing one; from here only the memory of past playback and the
    // note remain.
    nowPlaying->set({});
    // Playing was seen 30 s ago: still within the grace, but the note says the user left.
    clock.advance(30);
    EXPECT_FALSE(video->isVideoScene("com.apple.Safari"));
    // A 600 s old note is gone.
    clock.advance(570);
    EXPECT_FALSE(video->browserShouldBePseudoFullScreen("com.apple.Safari"));
    // With the playback requirement switched off, Chrome is a scene though nothing has been
    // reported for it.
    settings.set(MacVideoFullScreenMode::browserNeedsPlaybackKey, false);
    EXPECT_TRUE(video->isVideoScene("com.google.Chrome"));
}

// The latch keeps a window the user has just left from being captured again. Armed with no window
// to name, it binds to the first covering one it meets; the second query finds it already bound,
// so the binding is logged once.
TEST_F(VideoFullScreenModeTest, TheLatchBindsOnceAndEndsAfter120Seconds) {
    app(50, "org.videolan.vlc", "VLC");
    table.setFrontmost(50);
    video->noteUserExitedVideoFullScreen("org.videolan.vlc", 50);  // no covering window yet: 0
    // Covers the 1440×900 display below a 30-point menu bar, which is the usable area and not the
    // whole screen.
    window(7, 50, {0, 30, 1440, 870});                             // framed, not full screen
    EXPECT_EQ(video->nativeFullScreenWindow(std::nullopt, false), std::nullopt);
    EXPECT_EQ(video->nativeFullScreenWindow(std::nullopt, false), std::nullopt);
    EXPECT_EQ(lines("🎬 视频全屏：退出闩锁绑定到窗口 #7（org.videolan.vlc）⇒ 不再自动采它"), 1u);
    // One second past the 120 s limit, so the same unchanged window is now accepted.
    clock.advance(121);
    const auto found = video->nativeFullScreenWindow(std::nullopt, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->windowID, 7u);
    EXPECT_EQ(lines("🎬 视频全屏：退出闩锁自然过期（121s）⇒ 恢复自动识别"), 1u);
}

// The frame is 900 high, not 870: it covers the menu bar too, which is taken as a real return to
// full screen. The latch gives way without any time passing.
TEST_F(VideoFullScreenModeTest, AWindowFillingTheWholeScreenEndsTheLatch) {
    app(50, "org.videolan.vlc", "VLC");
    table.setFrontmost(50);
    window(7, 50, {0, 0, 1440, 900});
    video->noteUserExitedVideoFullScreen("org.videolan.vlc", 50);
    const auto found = video->nativeFullScreenWindow(std::nullopt, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->windowID, 7u);
}

// The first argument is the window now being captured, the second tells whether the desktop has
// just switched. Two false readings in a row are tolerated and the third lets the window go.
TEST_F(VideoFullScreenModeTest, TheBrowserStreakDropsAtTheThirdFalseNeverWhenUnreadable) {
    app(50, "com.google.Chrome", "Chrome");
    table.setFrontmost(50);
    window(7, 50, {0, 30, 1440, 870});
    EXPECT_TRUE(video->nativeFullScreenWindow(7u, false));
    EXPECT_TRUE(video->nativeFullScreenWindow(7u, false));
    EXPECT_FALSE(video->nativeFullScreenWindow(7u, false));
    // Unreadable answers keep it however often they come.
    table.scriptRead({7}, "AXFullScreen", platform::ax_error::cannotComplete);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(video->nativeFullScreenWindow(7u, false));
    // After a desktop switch with the menu bar shown it is dropped at once.
    EXPECT_FALSE(video->nativeFullScreenWindow(7u, true));
    // Not captured, nothing to keep.
    EXPECT_FALSE(video->nativeFullScreenWindow(std::nullopt, false));
}

// On a 1000-high display the bands are y up to 100 and y from 780, both edges included. A display
// only 40 high has no band, even at y 0.
TEST_F(VideoFullScreenModeTest, ControlBandProbesAndInputRect) {
    const Rect d{0, 0, 1440, 1000};
    EXPECT_TRUE(MacVideoFullScreenMode::isInPlayerControlBand({10, 780}, d));
    EXPECT_TRUE(MacVideoFullScreenMode::isInPlayerControlBand({10, 100}, d));
    EXPECT_FALSE(MacVideoFullScreenMode::isInPlayerControlBand({10, 101}, d));
    EXPECT_FALSE(MacVideoFullScreenMode::isInPlayerControlBand({10, 779}, d));
    EXPECT_FALSE(MacVideoFullScreenMode::isInPlayerControlBand({10, 0}, {0, 0, 1440, 40}));

    video->pointIsOnPlayerControl({100, 100});
    // 23 points from the probed point reuses the last answer; 24 points asks again. Distance is
    // taken from the last probe at x 100, not from the last query, or the step from 123 to 124
    // would not count.
    video->pointIsOnPlayerControl({123, 100});
    EXPECT_EQ(video->controlProbeCount(), 1);
    video->pointIsOnPlayerControl({124, 100});
    EXPECT_EQ(video->controlProbeCount(), 2);
    // The same point again, but 0.35 s later: the answer has aged out, so a third probe is made.
    clock.advance(0.35);
    video->pointIsOnPlayerControl({124, 100});
    EXPECT_EQ(video->controlProbeCount(), 3);

    EXPECT_EQ(MacVideoFullScreenMode::inputRect({0, 0, 1440, 900}, {0, 0, 1440, 900}), (Rect{0, 0, 1, 1}));
    // The result is in fractions of the display: a window starting at 720 of 1440 and 720 wide
    // gives x 0.5 and width 0.5.
    EXPECT_EQ(MacVideoFullScreenMode::inputRect({720, 0, 720, 900}, {0, 0, 1440, 900}), (Rect{0.5, 0, 0.5, 1}));
    // An empty display would mean dividing by zero, so the whole unit square is returned.
    EXPECT_EQ(MacVideoFullScreenMode::inputRect({720, 0, 720, 900}, {0, 0, 0, 0}), (Rect{0, 0, 1, 1}));
}

// Requests are delivered through the executor, so the count stays 0 until it runs, and two
// requests are not merged into one.
TEST_F(VideoFullScreenModeTest, OneNotificationPerRefresh) {
    video->requestCaptureRefresh();
    video->requestCaptureRefresh();
    EXPECT_EQ(refreshCount, 0);
    executor.runUntilIdle();
    EXPECT_EQ(refreshCount, 2);
}

// A window that already fills the usable area needs no full-screen request, even when its
// attribute cannot be read: nothing is written and one capture refresh is enough.
TEST_F(VideoFullScreenModeTest, ACoveringPlayerWindowIsCapturedAtOnce) {
    app(50, "org.videolan.vlc", "VLC");
    window(7, 50, {0, 30, 1440, 870});
    table.scriptRead({7}, "AXFullScreen", platform::ax_error::cannotComplete);
    EXPECT_TRUE(video->enterVideoFullScreen(50, "org.videolan.vlc", "点绿键"));
    executor.runUntilIdle();
    EXPECT_EQ(lines("🎬 视频全屏：「VLC」已经有铺满可用区的窗口 #7 (0,30) 1440×870（AXFullScreen=读不到）⇒ 直接采它"),
              1u)
        << log.dump();
    EXPECT_EQ(refreshCount, 1);
    EXPECT_EQ(table.writes("AXFullScreen"), 0);
    // A second request within a second does nothing and still answers true.
    EXPECT_TRUE(video->enterVideoFullScreen(50, "org.videolan.vlc", "点绿键"));
    executor.runUntilIdle();
    EXPECT_EQ(refreshCount, 1);
}

// The window is too small to be captured as it stands, so the attribute is set. Once that is
// accepted the shortcut must not follow, since it could toggle full screen off again.
TEST_F(VideoFullScreenModeTest, APlayerThatTakesTheAttributeGoesFullScreenThroughIt) {
    app(50, "org.videolan.vlc", "VLC");
    window(7, 50, {100, 100, 800, 500});
    video->enterVideoFullScreen(50, "org.videolan.vlc", "点绿键");
    executor.runUntilIdle();
    EXPECT_TRUE(table.window(7)->fullScreen);
    EXPECT_EQ(lines("🎬 视频全屏：「VLC」AX 接受 AXFullScreen=true"), 1u);
    EXPECT_TRUE(keys.posted().empty());
}

// Walks the whole fallback order: the attribute, then the shortcut sent to the player's own
// process, then framing the window into the usable area.
TEST_F(VideoFullScreenModeTest, APlayerRefusingEverythingGetsTheShortcutThenIsFramed) {
    app(50, "org.videolan.vlc", "VLC");
    // A window that takes no writes: the attribute is not settable and framing cannot move it.
    platform::SimWindowTable::Window w;
    w.id = 7;
    w.pid = 50;
    w.frame = {100, 100, 800, 500};
    w.ignoresWrites = true;
    table.addWindow(w);
    video->enterVideoFullScreen(50, "org.videolan.vlc", "点绿键");
    executor.runUntilIdle();
    const auto posted = keys.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].stroke, (platform::KeyStroke{3, true, 0x140000, platform::EventSourceKind::hidSystemState}));
    // The release keeps the same flags as the press, unlike the Spotlight stroke, whose release
    // has none.
    EXPECT_EQ(posted[1].stroke, (platform::KeyStroke{3, false, 0x140000, platform::EventSourceKind::hidSystemState}));
    EXPECT_EQ(posted[0].pid, 50);
    EXPECT_EQ(lines("」的窗口不认 AXFullScreen（不可写 / AX 读不到）⇒ 改走 ⌃⌘F"), 1u);
    EXPECT_EQ(lines("🎬 视频全屏：「VLC」三条路都没让窗口铺满 ⇒ 摆满可用区"), 1u);
    EXPECT_EQ(lines("🖥 伪全屏：视频退出真全屏 ⇒ 进入"), 1u);
    // Framed, yet not held as a pseudo-full-screen window, so that capture takes it.
    EXPECT_TRUE(guard->savedEntries().empty());
}

// Leaving clears the active flag at once and does the rest through the executor: Escape for a
// browser, the attribute turned off, and the window framed into the usable area. The latch is
// armed so that the framed window is not captured straight away.
TEST_F(VideoFullScreenModeTest, ExitArmsTheLatchAndSendsEscapeOnlyToABrowser) {
    app(50, "com.google.Chrome", "Chrome");
    window(7, 50, {0, 0, 1440, 900}, true);
    table.setFrontmost(50);
    video->setActive(true);
    video->exitNativeFullScreen("下滑到底", true);
    EXPECT_FALSE(video->isActive());
    executor.runUntilIdle();
    EXPECT_EQ(gestureResets, 1);
    EXPECT_EQ(buttonReleases, 1);
    // Parking follows the second argument: the exits below pass false, and the count stays at 1.
    EXPECT_EQ(parks, 1);
    const auto posted = keys.posted();
    // One Escape, as a down and an up, aimed at the browser's process.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].stroke.keyCode, 53);
    EXPECT_EQ(posted[0].pid, 50);
    EXPECT_FALSE(table.window(7)->fullScreen);
    EXPECT_EQ(lines("🎬 视频全屏：记下「用户已退出」（com.google.Chrome，窗口 #7）"), 1u);
    EXPECT_EQ(frameOf(7), (Rect{0, 30, 1440, 870}));
    // A second exit within 1.5 s does nothing.
    video->exitNativeFullScreen("下滑到底", false);
    executor.runUntilIdle();
    EXPECT_EQ(gestureResets, 1);

    // A player gets no Escape.
    keys.clear();
    app(60, "org.videolan.vlc", "VLC");
    window(8, 60, {0, 0, 1440, 900}, true);
    table.setFrontmost(60);
    // Moves past the 1.5 s guard, which would otherwise swallow this exit as well, although it
    // concerns another app.
    executor.advance(2.0);
    video->exitNativeFullScreen("连续双击退出全屏", false);
    executor.runUntilIdle();
    EXPECT_TRUE(keys.posted().empty());
    EXPECT_FALSE(table.window(8)->fullScreen);
    EXPECT_EQ(parks, 1);
}

// With this app in front there is no other app to act on, so the exit stops there. The active flag
// must still be cleared, or the mode would stay on.
TEST_F(VideoFullScreenModeTest, ExitWhileThisAppIsFrontGivesUp) {
    app(kOwnPid, "com.lumaro.mac", "Lumaro");
    table.setFrontmost(kOwnPid);
    video->setActive(true);
    video->exitNativeFullScreen("上滑到顶", false);
    executor.runUntilIdle();
    EXPECT_FALSE(video->isActive());
    EXPECT_EQ(lines("🎬 视频真全屏：退出时拿不到前台 App ⇒ 放弃"), 1u);
}

TEST_F(VideoFullScreenModeTest, TheShippedPolicyLine) {
    video->logShippedPolicy();
    EXPECT_EQ(lines("🎬 视频全屏：浏览器策略 = **绿键只做伪全屏，用户自己按的全屏不干预**（v3.108.320）"
                    "｜覆盖 Safari / Chrome / Edge / Firefox / Arc / Brave / Opera + Safari 技术预览｜绿键永不发 ⌃⌘F"),
              1u)
        << log.dump();
}

// The state follows the frontmost app: a dedicated player whose window is full screen turns it on,
// and bringing an ordinary editor with no window to the front turns it off.
TEST_F(VideoFullScreenModeTest, SyncFollowsADedicatedPlayersState) {
    app(50, "org.videolan.vlc", "VLC");
    window(7, 50, {0, 0, 1440, 900}, true);
    table.setFrontmost(50);
    video->syncMirrorFullScreenActive();
    EXPECT_TRUE(video->isActive());
    EXPECT_EQ(lines("🎬 镜像视频全屏态更新：VLC ⇒ 真全屏"), 1u);
    app(60, "com.example.editor", "Editor");
    table.setFrontmost(60);
    video->syncMirrorFullScreenActive();
    EXPECT_FALSE(video->isActive());
    EXPECT_EQ(lines("窗口态"), 0u);
}

}  // namespace
