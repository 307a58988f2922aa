/*
 * Drives the touch bar controller on virtual time and checks when it sends snapshots, what they
 * contain and how commands reach the simulated services. Snapshots come from starting the
 * broadcast, weather answers, now-playing changes and some commands, and the fixture stores each
 * in `sent` with its time. Many tests start the broadcast, drain the executor and clear `sent`, so
 * that later counts cover just the step under test. Advancing the clock to either side of a
 * deadline shows when a delayed action runs.
 */
#include <gtest/gtest.h>

#include "touchbar/TouchBarFixture.h"

namespace {

class TouchBarControllerTest : public TouchBarFixture {};

TEST_F(TouchBarControllerTest, LinkUpSendsOneSnapshotAndAReturnWithinTwentySecondsKeepsTheBroadcast) {
    controller->startBroadcast();
    executor.runUntilIdle();
    // No weather reading is set, so the start's own snapshot stands alone.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(controller->isBroadcasting());
    EXPECT_EQ(players->connects(), 1);
    EXPECT_EQ(logs.count("触控栏：状态广播已启动（间隔 30s）"), 1u) << logs.dump();

    controller->stopBroadcast();
    // Nineteen seconds is short of both the 20-second stop and the 30-second interval, so the
    // second snapshot below comes from the return and not from a tick.
    executor.advance(19);
    controller->startBroadcast();
    executor.runUntilIdle();
    EXPECT_EQ(sent.size(), 2u);
    executor.advance(5);  // the stop would have run at 20 s
    EXPECT_TRUE(controller->isBroadcasting());
    EXPECT_EQ(players->connects(), 1);  // the reporter was not started again
    EXPECT_EQ(logs.count("触控栏：断开超过 20s，状态广播已收工"), 0u);
}

TEST_F(TouchBarControllerTest, TwentySecondsAwayStopsTheTimerAndTheReporterWithOneLine) {
    controller->startBroadcast();
    executor.runUntilIdle();
    controller->stopBroadcast();
    // The broadcast goes on through the grace period: it is still up at 19.9 seconds and gone at
    // 20.1.
    executor.advance(19.9);
    EXPECT_TRUE(controller->isBroadcasting());
    executor.advance(0.2);
    EXPECT_FALSE(controller->isBroadcasting());
    EXPECT_EQ(nowPlaying->connection(), nullptr);
    EXPECT_EQ(logs.count("触控栏：断开超过 20s，状态广播已收工"), 1u);
    const size_t before = sent.size();
    const int asked = weather->asked;
    // Long enough for four 30-second ticks, had the timer survived.
    executor.advance(120);
    EXPECT_EQ(sent.size(), before);
    EXPECT_EQ(weather->asked, asked);  // no tick any more
}

TEST_F(TouchBarControllerTest, TheTickAsksTheWeatherAndEachAnswerSendsASnapshotWithIt) {
    weather->reading = WeatherReading{61, 12.5, 11, 80, 7.5, false, "Hangzhou", {{3, 14, 8}}};
    controller->startBroadcast();
    executor.runUntilIdle();
    // From here each 30-second tick adds one snapshot, the one sent with the weather answer: 3,
    // then 4.
    ASSERT_EQ(sent.size(), 2u);  // at once and the first answer
    EXPECT_EQ(sent.back().state.cityName, "Hangzhou");
    EXPECT_TRUE(sent.back().state.weatherValid);
    EXPECT_FALSE(sent.back().state.weatherIsDay);
    EXPECT_EQ(sent.back().state.forecast.size(), 1u);
    executor.advance(30);
    EXPECT_EQ(sent.size(), 3u);
    executor.advance(30);
    EXPECT_EQ(sent.size(), 4u);
    // One unforced request at the start and one at each of the two ticks. The explicit command
    // below is the one that forces.
    EXPECT_EQ(weather->forced, (std::vector<bool>{false, false, false}));

    controller->handle(TouchBarCommand(TouchBarCommand::RequestWeather{}));
    executor.runUntilIdle();
    EXPECT_EQ(weather->forced.back(), true);
    EXPECT_EQ(sent.size(), 5u);
}

TEST_F(TouchBarControllerTest, ThreePlayPausesGiveThreeSnapshotsEachEightTenthsAfterItsCommand) {
    players->setPlayers({player("org.mpris.MediaPlayer2.vlc", "Playing")});
    controller->startBroadcast();
    // Without this wait the refresh caused by the first record would land among the snapshots
    // counted below.
    executor.advance(1);  // the first record's own refresh
    sent.clear();
    const double t0 = clock.uptime();
    // Commands go out at 0, 0.2 and 0.4 seconds, so the snapshots are due at 0.8, 1.0 and 1.2. The
    // waits overlap, yet none is merged or pushed back.
    for (int i = 0; i < 3; ++i) {
        controller->handle(TouchBarCommand(TouchBarCommand::MediaPlayPause{}));
        executor.advance(0.2);
    }
    executor.advance(2);
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sent[i].at, t0 + 0.2 * i + 0.8, 1e-6);
    EXPECT_EQ(players->calls().size(), 3u);
    EXPECT_EQ(logs.count("音乐：播放/暂停已执行"), 3u) << logs.dump();
}

TEST_F(TouchBarControllerTest, EachCommandSaysItIsDoneOnceItsWorkAndItsSnapshotHaveRun) {
    players->setPlayers({player("org.mpris.MediaPlayer2.vlc", "Playing")});
    weather->reading = WeatherReading{61, 12.5, 11, 80, 7.5, false, "Hangzhou", {{3, 14, 8}}};
    controller->startBroadcast();
    executor.advance(1);
    sent.clear();
    int done = 0;
    const auto count = [&done] { ++done; };
    for (int i = 0; i < 3; ++i) controller->handle(TouchBarCommand(TouchBarCommand::MediaPlayPause{}), count);
    controller->handle(TouchBarCommand(TouchBarCommand::MediaVolume{40}), count);
    controller->handle(TouchBarCommand(TouchBarCommand::RequestWeather{}), count);
    executor.advance(0.5);
    // The single snapshot so far is the weather's; a volume change sends none but still reports
    // that it is done.
    EXPECT_EQ(done, 2);  // the volume and the weather; the play/pauses wait for their snapshots
    EXPECT_EQ(sent.size(), 1u);
    executor.advance(0.5);
    EXPECT_EQ(done, 5);
    // One from the weather and three from the play/pauses, whose 0.8-second waits ended within
    // this second half.
    EXPECT_EQ(sent.size(), 4u);  // still one snapshot per play/pause
}

TEST_F(TouchBarControllerTest, VolumeTilesAndSeeksSendNoSnapshotOfTheirOwn) {
    controller->startBroadcast();
    executor.runUntilIdle();
    sent.clear();
    controller->handle(TouchBarCommand(TouchBarCommand::MediaVolume{40}));
    controller->handle(TouchBarCommand(TouchBarCommand::TileWindow{TileAction::leftHalf}));
    controller->handle(TouchBarCommand(TouchBarCommand::MediaSeek{500}));
    controller->handle(TouchBarCommand(TouchBarCommand::CloseWindow{}));
    // Well past the 0.8-second refresh delay but short of the 30-second tick, so a snapshot here
    // could only come from one of the commands.
    executor.advance(5);
    EXPECT_TRUE(sent.empty());
    // The command carries a percentage and the device a fraction, hence 40 against 0.4.
    EXPECT_NEAR(output->device(1).elements[0].volume.value_or(0), 0.4f, 1e-6);
    EXPECT_EQ(logs.countStartingWith("音乐：音量设为"), 0u);  // success writes nothing
}

TEST_F(TouchBarControllerTest, SeekWithNothingPlayingPassesAnEmptyAppAndZeroDuration) {
    // The broadcast was never started: commands are carried out without it. The reason in the log
    // is the one `seek` returns for an empty app ID.
    controller->handle(TouchBarCommand(TouchBarCommand::MediaSeek{500}));
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("音乐：跳转到 500‰ → 跳转失败（读不到正在播放的是哪个 App）"), 1u) << logs.dump();
}

TEST_F(TouchBarControllerTest, FocusModesSwitchOffOrOnAndRefresh) {
    controller->startBroadcast();
    executor.runUntilIdle();
    sent.clear();
    // An empty mode ID means switching focus off; a named one is passed on to be activated. Both
    // lead to a snapshot.
    controller->handle(TouchBarCommand(TouchBarCommand::SetFocusMode{""}));
    controller->handle(TouchBarCommand(TouchBarCommand::SetFocusMode{"com.apple.focus.work"}));
    executor.advance(1);
    EXPECT_EQ(focus->calls, (std::vector<std::string>{"deactivate", "activate com.apple.focus.work"}));
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(controller->focusModeLines(), std::vector<std::string>{"line"});
}

TEST_F(TouchBarControllerTest, AWindowlessRunningAppIsOpenedAndActivatedAgainAfterOnePointTwoSeconds) {
    entry("org.example.editor");
    // The app runs as process 42 but owns no window, which is the case where activating alone
    // would show nothing.
    workspace->setApplications({{42, "org.example.editor", "Editor"}});
    controller->handle(TouchBarCommand(TouchBarCommand::OpenApp{"org.example.editor"}));
    executor.runUntilIdle();
    ASSERT_EQ(launcher->launches().size(), 1u);
    // The launch comes from the Exec line that `entry` wrote, split into program and argument.
    EXPECT_EQ(launcher->launches()[0], (std::vector<std::string>{"/opt/org.example.editor", "--go"}));
    EXPECT_TRUE(workspace->activationRequests().empty());
    EXPECT_EQ(logs.count("触控栏：org.example.editor 在运行但没窗口，已用 open 唤出窗口"), 1u) << logs.dump();
    EXPECT_EQ(logs.count("触控栏：打开 App org.example.editor 成功"), 1u);
    // 1.1 seconds is before the second activation and 1.3 after it, which brackets the 1.2-second
    // delay.
    executor.advance(1.1);
    EXPECT_TRUE(workspace->activationRequests().empty());
    executor.advance(0.2);
    EXPECT_EQ(workspace->activationRequests(), std::vector<int>{42});
    EXPECT_EQ(logs.count("触控栏：补激活 org.example.editor 成功"), 1u);

    // With a window it is only activated; an unknown ID names no path and opens nothing.
    workspace->setWindows(
        std::vector<platform::WindowListEntry>{{1, 42, "Editor", 0, platform::Rect{0, 0, 800, 600}, 1}});
    controller->handle(TouchBarCommand(TouchBarCommand::OpenApp{"org.example.editor"}));
    controller->handle(TouchBarCommand(TouchBarCommand::OpenApp{"../../bin/sh"}));
    executor.runUntilIdle();
    EXPECT_EQ(launcher->launches().size(), 1u);
    EXPECT_EQ(logs.count("触控栏：激活 org.example.editor 成功"), 1u);
    EXPECT_EQ(logs.count("触控栏：找不到 bundleID=../../bin/sh 对应的 App（已卸载？）"), 1u) << logs.dump();
}

TEST_F(TouchBarControllerTest, TheSnapshotCarriesProbesMuteFocusAndPlayback) {
    focus->dnd = true;
    focus->active = "com.apple.donotdisturb.mode.default";
    preferences.setApp("com.apple.sharingd", "DiscoverableMode", platform::PreferenceValue(std::string("Everyone")));
    preferences.setHost("com.apple.universalcontrol", "Disable", platform::PreferenceValue(true));
    // A local copy is changed, so it has to be handed back with `setDevice` before the mute shows.
    auto device = output->device(1);
    device.elements[0].muted = true;
    output->setDevice(1, device);
    players->setPlayers({player("org.mpris.MediaPlayer2.vlc", "Paused", "Tune", 100, 30, true)});
    // Started directly, without a broadcast; `makeState` is then asked for the state and nothing
    // has to be sent.
    nowPlaying->start();
    executor.runUntilIdle();
    const auto state = controller->makeState();
    // Wi-Fi and Bluetooth are on because of the tool answers given in the fixture's SetUp.
    EXPECT_TRUE(state.wifiOn);
    EXPECT_TRUE(state.bluetoothOn);
    EXPECT_TRUE(state.dndOn);
    EXPECT_TRUE(state.systemMuted);
    EXPECT_EQ(state.airDrop, AirDropMode::everyone);
    EXPECT_EQ(state.universalControl, UniversalControlState::disabled);
    EXPECT_EQ(state.activeFocusMode, "com.apple.donotdisturb.mode.default");
    EXPECT_TRUE(state.playback.valid);
    EXPECT_EQ(state.playback.sourceBundleID, "org.videolan.vlc");
    EXPECT_FALSE(state.playback.isPlaying);
    EXPECT_TRUE(state.canSeek);  // the player seeks itself
    EXPECT_FALSE(state.weatherValid);
}

TEST_F(TouchBarControllerTest, IconsRenderOncePerAppAndAnUninstalledOneGivesNoneWithItsLine) {
    entry("paint", "Icon=paint\n");
    write("icons/hicolor/64x64/apps/paint.png", "png");
    entry("broken", "Icon=broken\n");
    write("icons/hicolor/64x64/apps/broken.png", "png");
    std::vector<std::optional<platform::Bytes>> answers;
    // The executor is not run between these asks, so both pairs are waiting at the same time.
    for (const char* id : {"paint", "paint", "gone", "gone"}) {
        controller->iconPNGAsync(id, [&](std::optional<platform::Bytes> png) { answers.push_back(std::move(png)); });
    }
    executor.runUntilIdle();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(answers[0] && answers[1]);
    EXPECT_EQ(*answers[0], *answers[1]);
    EXPECT_FALSE(answers[2] || answers[3]);
    // The second "paint" ask reuses the first result, hence identical bytes from one render.
    EXPECT_EQ(icons->renders, 1);
    // The two asks for it waited together, so one lookup answered both.
    EXPECT_EQ(logs.count("触控栏：取图标失败，找不到 gone"), 1u) << logs.dump();
    // A missing app is not remembered: an ask made after the earlier answers looks again and
    // writes a second line.
    controller->iconPNGAsync("gone", [&](std::optional<platform::Bytes> png) { answers.push_back(std::move(png)); });
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("触控栏：取图标失败，找不到 gone"), 2u) << logs.dump();

    // A failed render is not cached: tried again next time.
    icons->png.reset();
    EXPECT_FALSE(controller->iconPNG("broken"));
    EXPECT_FALSE(controller->iconPNG("broken"));
    // One for "paint" plus one for each of the two failed tries.
    EXPECT_EQ(icons->renders, 3);
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("触控栏：图标转 PNG 失败 broken"), 2u);
}

TEST_F(TouchBarControllerTest, IconLookupsWaitingAreBoundedAndAnAskPastTheBoundGetsNone) {
    size_t answered = 0, none = 0;
    const auto ask = [&](const std::string& id) {
        controller->iconPNGAsync(id, [&](std::optional<platform::Bytes> png) {
            ++answered;
            none += !png;
        });
    };
    // Nothing is drained while the queue fills, so the bound is reached exactly and the next new
    // app is over it.
    for (size_t i = 0; i < TouchBarController::kMaxIconLookupsWaiting; ++i) ask("app." + std::to_string(i));
    // Asks for an app already waiting join it; a new app past the bound is not looked up.
    ask("app.3");
    ask("one.more");
    ask("and.another");
    executor.runUntilIdle();
    // The three extra answers are the joined "app.3" and the two refused asks: a refusal is
    // answered too. Two refusals share one log line.
    EXPECT_EQ(answered, TouchBarController::kMaxIconLookupsWaiting + 3);
    EXPECT_EQ(logs.countStartingWith("触控栏：排队取图标的 App 已到上限"), 1u) << logs.dump();
    EXPECT_EQ(logs.count("触控栏：取图标失败，找不到 one.more"), 0u);
    // Once the queue worked them off, an app is looked up again.
    ask("one.more");
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("触控栏：取图标失败，找不到 one.more"), 1u);
    // None of these apps is installed, so each answer is empty, whether looked up or refused.
    EXPECT_EQ(none, answered);
}

TEST_F(TouchBarControllerTest, ANowPlayingChangeRefreshesTheStripEightTenthsLater) {
    controller->startBroadcast();
    executor.runUntilIdle();
    sent.clear();
    players->setPlayers({player("org.mpris.MediaPlayer2.vlc", "Playing", "New")});
    executor.runUntilIdle();
    // The change has been heard by now, but its refresh is still waiting on the timer.
    EXPECT_TRUE(sent.empty());
    executor.advance(0.8);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].state.playback.title, "New");
}

}  // namespace
