/*
 * Decides at launch whether to lock the screen, comparing the boot time with the wall clock and
 * with the boot time stored at the last lock. The switch and that mark live in the settings, so
 * the decision carries over between launches. The shared instance is guarded by a mutex and stays
 * null until configured.
 */
#include "app/BootAutoLock.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/log/LumaroGestureLog.h"

namespace {

std::mutex sharedMutex;
// Allocated and never freed, so it stays usable during static destruction. Callers hold
// sharedMutex.
std::shared_ptr<BootAutoLock>& sharedInstance() {
    static auto* instance = new std::shared_ptr<BootAutoLock>;
    return *instance;
}

const std::string kEnabledKey(BootAutoLock::enabledKey);
const std::string kDoneKey(BootAutoLock::doneKey);

}  // namespace

std::shared_ptr<BootAutoLock> BootAutoLock::sharedPointer() {
    std::lock_guard guard(sharedMutex);
    return sharedInstance();
}

void BootAutoLock::configureShared(std::shared_ptr<BootAutoLock> instance) {
    std::lock_guard guard(sharedMutex);
    sharedInstance() = std::move(instance);
}

bool BootAutoLock::isEnabled() const { return env_.settings.boolValue(kEnabledKey); }

// The old value is read before the write, which would otherwise hide the change; an unchanged
// value is stored again but not logged.
bool BootAutoLock::setEnabled(bool enabled, std::string_view source) {
    const bool old = isEnabled();
    env_.settings.setBool(kEnabledKey, enabled);
    if (old == enabled) return false;
    std::string line = "开机后自动锁屏：";
    line.append(enabled ? "已开启" : "已关闭").append("（来自 ").append(source).append("）");
    LumaroGestureLog::write(line, true);
    return true;
}

void BootAutoLock::evaluateOnLaunch() {
    if (!isEnabled()) {
        LumaroGestureLog::write("开机后自动锁屏：未开启，本次开机不锁屏");
        return;
    }
    const auto boot = bootTime();
    if (!boot) {
        LumaroGestureLog::write("开机后自动锁屏：取不到内核启动时刻（sysctl KERN_BOOTTIME） —— 保守起见本次不锁", true);
        return;
    }
    const double done = env_.settings.doubleValue(kDoneKey);
    // 0 means no boot is recorded. With a mark of 1000, boot time 1000 matches and 1001 counts as
    // another boot.
    if (done != 0 && std::fabs(done - static_cast<double>(*boot)) < 1) {
        LumaroGestureLog::write("开机后自动锁屏：本次开机已经锁过了，不重复锁");
        return;
    }
    const double age = env_.clock.wallTime() - static_cast<double>(*boot);
    char line[512];
    // Ages of 0 and 900 s lock; 901 s doesn't, nor does a negative age, when the wall clock reads
    // earlier than the boot time.
    if (age >= 0 && age <= kWindowSeconds) {
        std::snprintf(
            line, sizeof line,
            "开机后自动锁屏：开关已开启且本次开机仅 %.0f 秒 ⇒ 立即锁屏（解锁方式：用 iPad 连上 Corvix，在锁屏界面直接输密码）",
            age);
        LumaroGestureLog::write(line, true);
        lockNow();
        return;
    }
    std::snprintf(line, sizeof line,
                  "开机后自动锁屏：本次进程起来时距开机已 %.0f 秒（超过 %.0f 秒窗口） ⇒ 判定为手动重启 App，不锁屏",
                  age, kWindowSeconds);
    LumaroGestureLog::write(line);
}

void BootAutoLock::lockNow() {
    // Recorded before the lock is asked for, so a failing lock is not tried again this boot.
    if (const auto boot = bootTime()) env_.settings.setDouble(kDoneKey, static_cast<double>(*boot));
    if (env_.lockScreen) env_.lockScreen(kLockReason);
}
