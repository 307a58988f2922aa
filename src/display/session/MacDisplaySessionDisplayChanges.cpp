// The capture follows the desktop: a burst of display notifications becomes one rebuild 0.6 s
// after the last, skipped when the captured display's identity and size are unchanged; a Space
// change re-checks the capture source four times. Nothing here revives a capture after the
// tablet's stop or the session's end.
#include <algorithm>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplaySession.h"

namespace {

int64_t intField(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return 0;
    const auto it = info.find(key);
    if (it == info.end() || !it->is_number_integer()) return 0;
    return it->get<int64_t>();
}

}  // namespace

uint32_t MacDisplaySession::capturedDisplayID() const { return inputDisplayID(); }

std::string MacDisplaySession::currentScreenKey() {
    const uint32_t id = capturedDisplayID();
    int64_t w = 0, h = 0;
    if (env_.displays) {
        // Points are pixels on this desktop.
        for (const auto& d : env_.displays->activeDisplays()) {
            if (d.id == id) {
                w = static_cast<int64_t>(d.bounds.width);
                h = static_cast<int64_t>(d.bounds.height);
            }
        }
    }
    return std::to_string(id) + "-" + std::to_string(w) + "x" + std::to_string(h);
}

double MacDisplaySession::spaceSwitchAt() const {
    std::lock_guard lock(statsLock_);
    return spaceSwitchAt_;
}

bool MacDisplaySession::displayChangePending() const { return displayChanges_->debouncePending(); }

void MacDisplaySession::scheduleDisplayChangeDebounce() {
    if (isTerminating()) return;
    displayChanges_->scheduleDebounce();
}

void MacDisplaySession::onScreenParametersChanged() {
    if (!lastTarget_) return;
    displayChanges_->state().bumpMerged();
    scheduleDisplayChangeDebounce();
}

void MacDisplaySession::onDisplayReconfigured(const platform::Notification& note) {
    if (!streaming_.load()) return;
    const int64_t display = intField(note.userInfo, "display");
    const int64_t flags = intField(note.userInfo, "flags");
    log("🖥 显示器：CG 重配置回调（display=" + std::to_string(display) + " flags=" + std::to_string(flags) +
        "）" + " ⇒ 走既有防抖 + 指纹判重");
    if (lastTarget_) {
        displayChanges_->state().bumpMerged();
        scheduleDisplayChangeDebounce();
    }
    env_.videoFullScreen->onSystemChange("显示配置变化");
}

void MacDisplaySession::onActiveSpaceChanged() {
    if (!streaming_.load() || isTerminating()) return;
    noteSpaceSwitch(env_.clock->uptime());
    log("🖥 显示器：Space 已切换（原生全屏进出 / 换桌面） ⇒ 进入 3s 快速恢复档（停摆阈值 1.5s，绕过长退避）");
    env_.videoFullScreen->onSystemChange("Space 切换");
    displayChanges_->scheduleSpaceRechecks();
}

void MacDisplaySession::performDisplayChangeRebuild() {
    auto& state = displayChanges_->state();
    const int merged = state.takeMerged();
    if (!lastTarget_) return;
    // A stopped stream stays stopped; its next start builds for the display as it is then.
    if (!streaming_.load() || isTerminating()) return;
    // The layout may be cached; a change was just announced.
    if (env_.displays) env_.displays->invalidateLayout();
    const auto [lastBuilt, rebuilding] = state.snapshot();
    const std::string key = currentScreenKey();
    if (lastBuilt && *lastBuilt == key) {
        log("🖥 显示器：收到屏幕配置通知，但采集目标未变（" + key + "，合并 " +
            std::to_string(merged) + " 条）→ 跳过重建，画面不断流");
        return;
    }
    if (rebuilding) {
        const int n = displayChanges_->state().bumpMerged();
        log("🖥 显示器：屏幕配置通知（上一轮重建进行中，已合并 " + std::to_string(n) +
            " 条）→ 收尾时再审");
        return;
    }
    state.markRebuilding(key);
    const std::string note =
        merged >= 2 ? "（防抖合并了 " + std::to_string(merged - 1) + " 条连续通知）" : std::string();
    log("🖥 显示器：屏幕配置真的变了 → " + key + " " + note + " → 重建采集");
    const Target target = *lastTarget_;
    auto [w, h] = captureOutputSize(target.width, target.height);
    reconfigureEncoderIfNeeded(w, h, target.fps);
    encoder_->requestKeyFrame();
    const auto windowID = captureWindowID_;
    const auto sourceRect = mirrorSourceRect_;
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    const int64_t rw = w, rh = h;
    env_.executor->globalQueue(platform::Priority::userInitiated).async([weak, rw, rh, target, windowID, sourceRect] {
        auto self = weak.lock();
        if (!self) return;
        bool restarted = false;
        {
            // Shares the stop's lock, so a stop never slips between the test and the restart.
            std::lock_guard startLock(self->captureStartLock_);
            if (self->streaming_.load() && !self->isTerminating()) {
                if (self->captureMode_.load() == DisplayCaptureMode::virtual_) {
                    self->virtualCapturer_->restart(rw, rh, target.fps, windowID);
                } else {
                    self->capturer_->restart(rw, rh, target.fps, sourceRect);
                }
                restarted = true;
            }
        }
        if (restarted) self->sendCurrentScreenSize();
        // What arrived meanwhile is looked at once more, on the main queue like the first pass.
        if (self->displayChanges_->state().finishRebuild() > 0) {
            self->env_.executor->mainQueue().async([weak] {
                if (auto again = weak.lock()) again->performDisplayChangeRebuild();
            });
        }
    });
}
