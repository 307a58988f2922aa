/*
 * Drives system shortcuts, show-desktop, screen lock, volume and haptics against simulated
 * devices, and checks both the effect and the log line. The fixture wires one controller to a
 * recording key sink, a fake workspace, a fake process runner and a volume service over a
 * simulated output, all on one virtual clock. Tests change the shared output or the trust flag
 * between calls and then advance the executor, since key releases, sweeps and hold steps come
 * later in virtual time. The volume service is also tested alone, without the controller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input/system/SystemShortcutController.h"
#include "input/system/SystemVolume.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/SimOutputVolume.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using Device = platform::SimOutputVolume::Device;
using Element = platform::SimOutputVolume::Element;

// Element 0 carries volume and mute for the device as a whole; the channel test uses elements 1
// and 2 instead.
Device mainDevice(float volume, bool muted) { return {"扬声器", {{0, Element{volume, muted}}}}; }

class SystemShortcutControllerTest : public ::testing::Test {
protected:
    SystemShortcutControllerTest() {
        // The sink stamps each stroke with this clock, which lets tests compare posted times with
        // the 100.0 s starting point.
        keys.setClock([this] { return clock.uptime(); });
        output->setDevice(7, mainDevice(0.5f, false));
        output->setDefault(7);
    }

    // Counting also runs the pending work, so a call can change state. Counts cover the whole
    // test, as nothing clears the log: a line seen once before must be expected as 2 the next
    // time.
    size_t logged(std::string_view text) {
        executor.runUntilIdle();
        return log.count(text);
    }
    // level() and muted() dereference optionals, so call them only while device 7 has an element 0
    // with both values, not after a test has installed the bare "Display" device.
    float level() { return *output->device(7).elements[0].volume; }
    bool muted() { return *output->device(7).elements[0].muted; }

    platform::TestClock clock{100.0};
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::RecordingKeyEventSink keys;
    platform::SimWorkspace workspace;
    platform::FakeProcessRunner processes;
    std::shared_ptr<platform::SimOutputVolume> output = std::make_shared<platform::SimOutputVolume>();
    std::shared_ptr<SystemVolumeService> volume = std::make_shared<SystemVolumeService>(output);
    // Read through the lambda at the time of the call, so a test can withdraw or grant trust after
    // the controller is built.
    bool trusted = true;
    std::vector<double> sweeps;
    std::shared_ptr<SystemShortcutController> controller =
        SystemShortcutController::make({clock, executor, keys, workspace, volume, processes, [this] { return trusted; },
                                        [this] { sweeps.push_back(clock.uptime()); }});
};

// The release follows the press by 0.05 s and carries no flags, even though the press had them;
// the sweep comes 0.06 s after the release, at 100.11. The log prints flags in decimal: 0x100000
// is 1048576.
TEST_F(SystemShortcutControllerTest, SpotlightIsADownThenAnUpWithoutFlagsThenTheSweep) {
    controller->perform(SystemAction::spotlight);
    executor.advance(1.0);
    const auto posted = keys.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].stroke, (platform::KeyStroke{49, true, 0x100000, platform::EventSourceKind::hidSystemState}));
    EXPECT_DOUBLE_EQ(posted[0].at, 100.0);
    EXPECT_EQ(posted[1].stroke, (platform::KeyStroke{49, false, 0, platform::EventSourceKind::hidSystemState}));
    EXPECT_NEAR(posted[1].at, 100.05, 1e-9);
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_NEAR(sweeps[0], 100.11, 1e-9);
    EXPECT_EQ(logged("Spotlight：已注入快捷键 keyCode=49 flags=1048576"), 1u) << log.dump();

    keys.clear();
    controller->perform(SystemAction::screenshot);
    executor.advance(1.0);
    ASSERT_EQ(keys.strokes().size(), 2u);
    EXPECT_EQ(keys.strokes()[0].flags, 0x120000u);
    EXPECT_EQ(keys.strokes()[0].keyCode, 21);
}

TEST_F(SystemShortcutControllerTest, PressNeedsTrustAndEscapesItsLabel) {
    trusted = false;
    controller->press(13, 0x100000, "关闭");
    executor.advance(1.0);
    EXPECT_TRUE(keys.posted().empty());
    EXPECT_EQ(logged("智能面板「关闭」：未获辅助功能授权，已跳过注入"), 1u) << log.dump();

    trusted = true;
    controller->press(13, 0x100000, "");
    controller->press(46, 0x100000, "a\nb");
    executor.advance(1.0);
    // Two presses, each a down and an up.
    EXPECT_EQ(keys.strokes().size(), 4u);
    EXPECT_EQ(logged("智能面板：已注入快捷键 keyCode=13 flags=1048576"), 1u) << log.dump();
    // The newline in the label must not reach the log raw, or one entry would spread over two
    // lines.
    EXPECT_EQ(log.countContaining("\n"), 0u);
    EXPECT_EQ(log.countStartingWith("智能面板「a"), 1u);

    // A key the system refuses posts nothing at all.
    keys.clear();
    keys.refuse(99);
    controller->press(99, 0, "x");
    executor.advance(1.0);
    EXPECT_TRUE(keys.posted().empty());
    EXPECT_EQ(logged("智能面板「x」：拿不到 CGEventSource（辅助功能授权被撤了？）"), 1u);
}

// The action is a toggle over a recorded list. The first call hides and records the editor and the
// browser, skipping this app and the one already hidden; the second restores from that record and
// empties it.
TEST_F(SystemShortcutControllerTest, ShowDesktopTwiceRestoresOnlyRecordedAppsStillRunning) {
    const platform::RunningApplication editor{11, "org.editor", "Editor"};
    const platform::RunningApplication browser{12, "org.browser", "Browser"};
    const platform::RunningApplication ours{13, "com.lumaro.mac", "Lumaro"};
    const platform::RunningApplication hiddenOne{14, std::nullopt, "Hidden"};
    workspace.setApplications({editor, browser, ours, hiddenOne});
    workspace.hide(hiddenOne);

    controller->perform(SystemAction::showDesktop);
    EXPECT_TRUE(workspace.isHidden(editor));
    EXPECT_TRUE(workspace.isHidden(browser));
    EXPECT_FALSE(workspace.isHidden(ours));
    EXPECT_EQ(controller->appsHiddenForDesktop().size(), 2u);
    EXPECT_EQ(logged("显示桌面：已隐藏 2 个 App"), 1u) << log.dump();

    // The browser quits and a new app starts in between.
    const platform::RunningApplication late{15, "org.late", "Late"};
    workspace.setApplications({editor, ours, hiddenOne, late});
    controller->perform(SystemAction::showDesktop);
    EXPECT_FALSE(workspace.isHidden(editor));
    // This app was hidden before the first call, so it was never recorded and must stay hidden.
    EXPECT_TRUE(workspace.isHidden(hiddenOne));
    EXPECT_EQ(workspace.unhideCount(), 1);
    EXPECT_TRUE(controller->appsHiddenForDesktop().empty());
    // Two were recorded, but only the editor is still running, so one is restored.
    EXPECT_EQ(logged("显示桌面：已恢复 1 个 App（原记录 2 个）"), 1u) << log.dump();

    workspace.setApplications({ours, hiddenOne});
    // With the record empty this call tries to hide again, and finds just this app and one already
    // hidden.
    controller->perform(SystemAction::showDesktop);
    EXPECT_EQ(logged("显示桌面：没有可隐藏的 App"), 1u);
}

// A command that ran and returned a failing status is logged with that status; a result with no
// exit, the default ProcessResult, is logged as unavailable. The reason in the line is fixed for
// the action and is the caller's own for a direct call.
TEST_F(SystemShortcutControllerTest, LockRunsLoginctlAndLogsItsStatus) {
    processes.respondDefault([](const platform::ProcessRequest&) { return platform::FakeProcessRunner::exited(1); });
    controller->perform(SystemAction::lockScreen);
    ASSERT_EQ(processes.requests().size(), 1u);
    EXPECT_EQ(processes.requests()[0].arguments, (std::vector<std::string>{"/usr/bin/loginctl", "lock-session"}));
    EXPECT_EQ(logged("锁屏：loginctl lock-session 返回 1（原因：iPad 请求锁屏）"), 1u) << log.dump();

    processes.respondDefault([](const platform::ProcessRequest&) { return platform::ProcessResult{}; });
    controller->lockScreen("开机自动锁屏");
    EXPECT_EQ(logged("锁屏：loginctl lock-session 不可用（原因：开机自动锁屏）"), 1u) << log.dump();
}

// NaN is written as 0 and so leaves mute on. 0.0005 is written unchanged but is too small to
// unmute, while 1.5 is clamped to 1 and does unmute.
TEST(SystemVolumeServiceTest, SetClampsAndUnmutesOnlyAboveTheThreshold) {
    struct Row {
        float asked;
        bool mutedBefore;
        float written;
        bool mutedAfter;
    };
    const std::vector<Row> rows = {
        {1.5f, true, 1.0f, false},      {std::numeric_limits<float>::quiet_NaN(), true, 0.0f, true},
        {0.0005f, true, 0.0005f, true}, {-2.0f, false, 0.0f, false},
        {0.4f, false, 0.4f, false},
    };
    for (const auto& row : rows) {
        // A fresh output for each row, so that no volume or mute carries over from the row before.
        auto output = std::make_shared<platform::SimOutputVolume>();
        output->setDevice(3, mainDevice(0.5f, row.mutedBefore));
        output->setDefault(3);
        SystemVolumeService service(output);
        const auto state = service.set(row.asked);
        ASSERT_TRUE(state) << row.asked;
        EXPECT_FLOAT_EQ(state->level, row.written) << row.asked;
        EXPECT_EQ(state->muted, row.mutedAfter) << row.asked;
        EXPECT_FLOAT_EQ(*output->device(3).elements[0].volume, row.written);
    }
}

// Without a main element the level comes from channel 1 alone, 0.3 and not the 0.45 average, while
// a write goes to both channels. A device with no mute value reads as unmuted and cannot be
// toggled.
TEST(SystemVolumeServiceTest, ChannelsOnlyReadTheFirstAndWriteBoth) {
    auto output = std::make_shared<platform::SimOutputVolume>();
    output->setDevice(3, Device{"HDMI", {{1, Element{0.3f, std::nullopt}}, {2, Element{0.6f, std::nullopt}}}});
    output->setDefault(3);
    SystemVolumeService service(output);
    EXPECT_FLOAT_EQ(service.current()->level, 0.3f);
    EXPECT_FALSE(service.current()->muted);
    EXPECT_FALSE(service.toggleMute());
    service.set(0.8f);
    EXPECT_FLOAT_EQ(*output->device(3).elements[1].volume, 0.8f);
    EXPECT_FLOAT_EQ(*output->device(3).elements[2].volume, 0.8f);

    // A failing first channel falls back to the second.
    auto d = output->device(3);
    // d is a copy, so the change has no effect until setDevice puts it back.
    d.elements[1].readFails = true;
    output->setDevice(3, d);
    EXPECT_FLOAT_EQ(service.current()->level, 0.8f);

    // No software volume, or no default device: nothing, and nothing written.
    output->setDevice(4, Device{"Display", {{0, Element{std::nullopt, false}}}});
    output->setDefault(4);
    EXPECT_FALSE(service.current());
    EXPECT_FALSE(service.set(0.5f));
    output->setDefault(std::nullopt);
    EXPECT_FALSE(service.current());
    EXPECT_EQ(CoreAudioVolume::name(*output, 99), "未知设备");
}

// One step up from 0.98 is clamped to 1.0 and also lifts the mute. A device without the control
// and a missing default device each get their own message.
TEST_F(SystemShortcutControllerTest, VolumeUpAndMuteActions) {
    output->setDevice(7, mainDevice(0.98f, true));
    controller->perform(SystemAction::volumeUp);
    EXPECT_FLOAT_EQ(level(), 1.0f);
    EXPECT_FALSE(muted());
    EXPECT_EQ(logged("音量：98% → 100%（扬声器）"), 1u) << log.dump();

    controller->perform(SystemAction::mute);
    EXPECT_TRUE(muted());
    EXPECT_EQ(logged("静音：取消静音 → 静音（扬声器）"), 1u) << log.dump();

    output->setDevice(7, Device{"Display", {}});
    controller->perform(SystemAction::volumeUp);
    controller->perform(SystemAction::mute);
    EXPECT_EQ(logged("音量：输出设备「Display」不支持软件音量控制（CoreAudio 查不到 VolumeScalar），本键对该设备无效"),
              1u);
    EXPECT_EQ(logged("静音：输出设备「Display」不支持静音控制（CoreAudio 查不到 Mute 属性），本键对该设备无效"), 1u);
    output->setDefault(std::nullopt);
    controller->perform(SystemAction::volumeUp);
    controller->perform(SystemAction::mute);
    EXPECT_EQ(logged("音量：找不到默认输出设备"), 1u);
    EXPECT_EQ(logged("静音：找不到默认输出设备"), 1u);
}

// Six steps of 0.05 take 0.3 to 0. The first lands as soon as the executor runs, the sixth after
// 0.5 s and by 0.601 s.
TEST_F(SystemShortcutControllerTest, HoldStepsDownAtOnceAndStopsAtZeroOnTheSixthStep) {
    output->setDevice(7, mainDevice(0.3f, true));
    controller->setVolumeHold(true);
    executor.runUntilIdle();
    EXPECT_NEAR(level(), 0.25f, 1e-5);
    EXPECT_EQ(logged("音量长按：开始持续减小"), 1u) << log.dump();
    executor.advance(0.5);
    EXPECT_GT(level(), 0.01f);  // five steps so far
    executor.advance(0.101);
    EXPECT_NEAR(level(), 0.0f, 1e-5);
    EXPECT_EQ(output->volumeWrites(), 6);
    EXPECT_EQ(logged("音量长按：停止"), 1u) << log.dump();
    executor.advance(2.0);
    // Two more seconds bring no write, so reaching zero ends the repetition and not just the
    // change in level.
    EXPECT_EQ(output->volumeWrites(), 6);
    EXPECT_TRUE(muted());  // the hold never touches mute

    // Stopping with no hold running says nothing.
    controller->setVolumeHold(false);
    executor.runUntilIdle();
    EXPECT_EQ(logged("音量长按：停止"), 1u);
}

TEST_F(SystemShortcutControllerTest, HoldEndsAtTheSafetyTimeOrWhenLetGo) {
    // A device whose value never takes: the safety valve ends the hold.
    auto d = mainDevice(0.8f, false);
    d.elements[0].readFails = false;
    output->setDevice(7, d);
    controller->setVolumeHold(true);
    executor.runUntilIdle();
    // Swapped in after the hold has begun, because a hold is refused at the start when the device
    // offers no volume, as the end of this test shows.
    output->setDevice(7, Device{"扬声器", {{0, Element{0.8f, false, true}}}});
    // Just past the 6 s limit. The ordinary stop line is logged as well as the limit's own.
    executor.advance(6.2);
    EXPECT_EQ(logged("音量长按：超过安全阀 6s，自动停止"), 1u) << log.dump();
    EXPECT_EQ(logged("音量长按：停止"), 1u);

    output->setDevice(7, mainDevice(1.0f, false));
    controller->setVolumeHold(true);
    executor.advance(0.25);
    controller->endVolumeHold();
    executor.advance(1.0);
    // Three steps fit into 0.25 s: 1.0, 0.95, 0.90, 0.85. The further second after letting go must
    // not add a fourth.
    EXPECT_NEAR(level(), 0.85f, 1e-5);
    EXPECT_EQ(logged("音量长按：停止"), 2u);

    output->setDevice(7, Device{"Display", {}});
    controller->setVolumeHold(true);
    executor.runUntilIdle();
    EXPECT_EQ(logged("音量长按：输出设备不支持软件音量，忽略"), 1u);
}

// The style makes no difference to the outcome: six styles, six beeps.
TEST(HapticPlayerTest, EveryStyleBeepsOnce) {
    int beeps = 0;
    HapticPlayer player([&] { ++beeps; });
    for (auto style : {HapticStyle::light, HapticStyle::medium, HapticStyle::heavy, HapticStyle::selection,
                       HapticStyle::soft, HapticStyle::rigid}) {
        player.play(style);
    }
    EXPECT_EQ(beeps, 6);
}

}  // namespace
