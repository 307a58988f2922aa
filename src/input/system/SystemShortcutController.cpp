/*
 * Carries out the tablet's requests as injected keys, app hiding, a session lock or changes to the
 * output volume. Shortcuts go out as a key-down at once, then a key-up and a modifier sweep as
 * delayed blocks on the main queue. Show desktop remembers which apps it hid, and that list
 * decides whether the next request hides or restores. The volume hold lives on its own serial
 * queue, where the timer is started, ticked and stopped, so its state needs no lock. Delayed and
 * repeating blocks hold the controller weakly and do not keep it alive.
 */
#include "input/system/SystemShortcutController.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "input/system/SessionScreenLock.h"

namespace {

constexpr uint64_t kCommand = 0x100000;
constexpr uint64_t kCommandShift = 0x120000;
constexpr double kKeyUpDelay = 0.05;
constexpr double kSweepDelay = 0.06;

long percent(float scalar) { return std::lround(static_cast<double>(scalar) * 100.0); }

const char* muteText(bool muted) { return muted ? "静音" : "取消静音"; }

}  // namespace

// The controller has to be owned by a shared_ptr, because the queued blocks get their weak pointer
// from weak_from_this(). The private constructor makes this the way in, and is also why
// make_shared cannot be used here.
std::shared_ptr<SystemShortcutController> SystemShortcutController::make(Environment environment) {
    return std::shared_ptr<SystemShortcutController>(new SystemShortcutController(std::move(environment)));
}

SystemShortcutController::SystemShortcutController(Environment environment)
    : env_(std::move(environment)),
      volumeHoldQueue_(env_.executor.makeSerialQueue("com.lumaro.volumehold", platform::Priority::userInitiated)) {}

SystemShortcutController::~SystemShortcutController() {
    // Stops the repeating timer, which the queue could otherwise go on firing; its block finds the
    // weak pointer expired.
    if (volumeHoldTimer_) volumeHoldTimer_->cancel();
}

void SystemShortcutController::perform(SystemAction action) {
    switch (action) {
        case SystemAction::spotlight:
            pressShortcut(49, kCommand, "Spotlight");
            break;
        case SystemAction::screenshot:
            pressShortcut(21, kCommandShift, "区域截图");
            break;
        case SystemAction::showDesktop:
            toggleShowDesktop();
            break;
        case SystemAction::lockScreen:
            lockScreen("iPad 请求锁屏");
            break;
        case SystemAction::volumeUp:
            volumeUp();
            break;
        case SystemAction::mute:
            toggleMute();
            break;
    }
}

void SystemShortcutController::press(uint16_t keyCode, uint64_t flags, std::string_view label) {
    // The label is the tablet's text: escaped before it reaches the log.
    const std::string shown = LumaroGestureLog::escaped(label);
    // A missing check counts as not trusted, so nothing is injected without a positive answer.
    if (!env_.isTrustedCached || !env_.isTrustedCached()) {
        LumaroGestureLog::write("智能面板「" + shown + "」：未获辅助功能授权，已跳过注入");
        return;
    }
    pressShortcut(keyCode, flags, label.empty() ? std::string("智能面板") : "智能面板「" + shown + "」");
}

// Sends the key-down now, the key-up 50 ms later and the modifier sweep 60 ms after that, about
// 110 ms in all. The success line is written with the key-up, not with the key-down.
void SystemShortcutController::pressShortcut(uint16_t keyCode, uint64_t flags, const std::string& label) {
    // A key-down the window system refuses is what a missing event source looks like here:
    // nothing goes out, not even the key-up.
    if (!env_.keys.post({keyCode, true, flags, platform::EventSourceKind::hidSystemState})) {
        LumaroGestureLog::write(label + "：拿不到 CGEventSource（辅助功能授权被撤了？）");
        return;
    }
    std::weak_ptr<SystemShortcutController> weak = weak_from_this();
    env_.executor.mainQueue().asyncAfter(kKeyUpDelay, [weak, keyCode, flags, label] {
        auto self = weak.lock();
        if (!self) return;
        (void)self->env_.keys.post({keyCode, false, 0, platform::EventSourceKind::hidSystemState});
        // Copied out so that the sweep still runs if the controller goes away during the last 60
        // ms.
        auto sweep = self->env_.sweepModifiers;
        self->env_.executor.mainQueue().asyncAfter(kSweepDelay, [sweep] {
            if (sweep) sweep();
        });
        LumaroGestureLog::write(label + "：已注入快捷键 keyCode=" + std::to_string(keyCode) +
                                " flags=" + std::to_string(flags));
    });
}

void SystemShortcutController::toggleShowDesktop() {
    auto& workspace = env_.workspace;
    // A non-empty list means the desktop is being shown, so this request restores.
    if (!appsHiddenForDesktop_.empty()) {
        const auto running = workspace.runningApplications();
        size_t restored = 0;
        for (const auto& app : appsHiddenForDesktop_) {
            // Apps are matched by process ID against those running now, so one that quit in the
            // meantime is skipped: three recorded and one gone logs 2 restored out of 3.
            const bool alive =
                std::any_of(running.begin(), running.end(), [&](const auto& r) { return r.pid == app.pid; });
            if (!alive) continue;
            (void)workspace.unhide(app);
            ++restored;
        }
        LumaroGestureLog::write("显示桌面：已恢复 " + std::to_string(restored) + " 个 App（原记录 " +
                                std::to_string(appsHiddenForDesktop_.size()) + " 个）");
        // Cleared even when nothing was left to restore; otherwise the next request would restore
        // again instead of hiding.
        appsHiddenForDesktop_.clear();
        return;
    }
    std::vector<platform::RunningApplication> toHide;
    for (const auto& app : workspace.runningApplications()) {
        // Apps that were hidden already stay off the list, so restoring does not bring up
        // something the user had put away.
        if (workspace.isHidden(app)) continue;
        // An app without a bundle ID cannot be recognised as this one and is hidden like the
        // others.
        if (app.bundleID && *app.bundleID == env_.ownBundleID) continue;
        toHide.push_back(app);
    }
    // The list stays empty here, so the next request tries to hide again.
    if (toHide.empty()) {
        LumaroGestureLog::write("显示桌面：没有可隐藏的 App");
        return;
    }
    for (const auto& app : toHide) (void)workspace.hide(app);
    appsHiddenForDesktop_ = toHide;
    LumaroGestureLog::write("显示桌面：已隐藏 " + std::to_string(toHide.size()) + " 个 App");
}

void SystemShortcutController::lockScreen(std::string_view reason) {
    SessionScreenLock(env_.processes).lockScreen(reason);
}

void SystemShortcutController::volumeUp() {
    auto& out = env_.volume->output();
    const auto device = CoreAudioVolume::defaultOutputDevice(out);
    if (!device) {
        LumaroGestureLog::write("音量：找不到默认输出设备");
        return;
    }
    const std::string name = CoreAudioVolume::name(out, *device);
    const auto old = CoreAudioVolume::scalar(out, *device);
    if (!old) {
        LumaroGestureLog::write("音量：输出设备「" + name +
                                "」不支持软件音量控制（CoreAudio 查不到 VolumeScalar），本键对该设备无效");
        return;
    }
    // Capped at full volume: 0.50 becomes 0.55, while 0.98 would reach 1.03 and is set to 1.0,
    // logged as 98% → 100%.
    const float next = std::min(*old + volumeStep, 1.0f);
    CoreAudioVolume::setScalar(out, *device, next);
    // Raising the volume also lifts a mute. An unreadable mute state is an empty optional, which
    // does not equal true, so such a device is left alone.
    if (CoreAudioVolume::isMuted(out, *device) == true) CoreAudioVolume::setMuted(out, *device, false);
    LumaroGestureLog::write("音量：" + std::to_string(percent(*old)) + "% → " + std::to_string(percent(next)) + "%（" +
                            name + "）");
}

void SystemShortcutController::toggleMute() {
    auto& out = env_.volume->output();
    const auto device = CoreAudioVolume::defaultOutputDevice(out);
    if (!device) {
        LumaroGestureLog::write("静音：找不到默认输出设备");
        return;
    }
    const std::string name = CoreAudioVolume::name(out, *device);
    const auto muted = CoreAudioVolume::isMuted(out, *device);
    // This tests whether a mute state could be read, not its value; a device that is simply
    // unmuted goes on to the toggle.
    if (!muted) {
        LumaroGestureLog::write("静音：输出设备「" + name +
                                "」不支持静音控制（CoreAudio 查不到 Mute 属性），本键对该设备无效");
        return;
    }
    CoreAudioVolume::setMuted(out, *device, !*muted);
    LumaroGestureLog::write(std::string("静音：") + muteText(*muted) + " → " + muteText(!*muted) + "（" + name + "）");
}

// Only queues the change, so the caller does not wait. The serial queue keeps a press and its
// release in the order they were requested.
void SystemShortcutController::setVolumeHold(bool holding) {
    std::weak_ptr<SystemShortcutController> weak = weak_from_this();
    volumeHoldQueue_->async([weak, holding] {
        auto self = weak.lock();
        if (!self) return;
        if (holding) {
            self->startVolumeHoldOnQueue();
        } else {
            self->stopVolumeHoldOnQueue();
        }
    });
}

void SystemShortcutController::startVolumeHoldOnQueue() {
    // Ends a running hold first, so a repeated press replaces the timer instead of leaving a
    // second one stepping the volume, and the safety time starts afresh.
    stopVolumeHoldOnQueue();
    auto& out = env_.volume->output();
    const auto device = CoreAudioVolume::defaultOutputDevice(out);
    if (!device || !CoreAudioVolume::scalar(out, *device)) {
        LumaroGestureLog::write("音量长按：输出设备不支持软件音量，忽略");
        return;
    }
    // The start time travels with the timer's block, so each tick measures its age against the
    // hold that created it.
    const double started = env_.clock.uptime();
    std::weak_ptr<SystemShortcutController> weak = weak_from_this();
    volumeHoldTimer_ = volumeHoldQueue_->repeating(
        volumeRepeatInterval,
        [weak, started] {
            if (auto self = weak.lock()) self->holdTick(started);
        },
        0.0);
    LumaroGestureLog::write("音量长按：开始持续减小");
}

void SystemShortcutController::holdTick(double started) {
    // A tick that runs after the hold was stopped finds no timer and leaves the volume as it is.
    if (!volumeHoldTimer_) return;
    // Ends a hold whose release never arrives. Six seconds allow about 50 ticks of 0.12 s, well
    // over the 20 steps from full volume to zero.
    if (env_.clock.uptime() - started > volumeHoldSafety) {
        LumaroGestureLog::write("音量长按：超过安全阀 " + std::to_string(static_cast<int>(volumeHoldSafety)) +
                                "s，自动停止");
        stopVolumeHoldOnQueue();
        return;
    }
    auto& out = env_.volume->output();
    // Looked up on each tick, so the hold follows a change of default output. If the device or its
    // volume cannot be read, the tick is skipped and the timer keeps running.
    const auto device = CoreAudioVolume::defaultOutputDevice(out);
    if (!device) return;
    const auto scalar = CoreAudioVolume::scalar(out, *device);
    if (!scalar) return;
    // Floored at zero: 0.12 goes to 0.07, 0.02 and then 0, not -0.03.
    const float next = std::max(*scalar - volumeStep, 0.0f);
    CoreAudioVolume::setScalar(out, *device, next);
    // The small margin accepts a rounding remainder of the float steps as zero.
    if (next <= 0.0001f) stopVolumeHoldOnQueue();
}

void SystemShortcutController::stopVolumeHoldOnQueue() {
    // Makes stopping repeatable: a release after the hold has ended by itself does nothing and
    // logs nothing.
    if (!volumeHoldTimer_) return;
    volumeHoldTimer_->cancel();
    volumeHoldTimer_.reset();
    LumaroGestureLog::write("音量长按：停止");
}
