/*
 * Turns remote input and session starts into wake work on one serial queue. Both entry points
 * throttle on the caller's thread first and queue the rest, so declarations, re-checks and
 * releases run one at a time. Input wakes alternate between declare() and recheck() for up to
 * three declarations, while a session wake declares once and is not re-checked. The mutex guards
 * the throttle stamps and the counters, and is let go before any power call or key press.
 */
#include "input/system/RemoteInputWake.h"

#include "core/log/LumaroGestureLog.h"

namespace {
constexpr double kInputThrottle = 0.5;
constexpr double kSessionThrottle = 1.2;
constexpr double kRecheckAfterFirst = 1.0;
constexpr double kRecheckAfterSecond = 1.2;
constexpr double kRecentInputWindow = 0.4;
constexpr int kLastAttempt = 2;
constexpr double kAssertionLifetime = 2.0;
constexpr const char* kInputAssertion = "Lumaro 远程输入唤醒";
constexpr const char* kSessionAssertion = "Lumaro 显示器会话唤醒";
}  // namespace

RemoteInputWake::RemoteInputWake(Environment environment)
    : env_(std::move(environment)),
      wakeQueue_(env_.executor.makeSerialQueue("com.lumaro.remoteWake", platform::Priority::userInitiated)) {}

int64_t RemoteInputWake::wakeCount() const {
    std::lock_guard guard(lock_);
    return wakeCount_;
}

int64_t RemoteInputWake::sessionWakeCount() const {
    std::lock_guard guard(lock_);
    return sessionWakeCount_;
}

void RemoteInputWake::poke() {
    if (env_.pokeHIDForWake) env_.pokeHIDForWake();
}

void RemoteInputWake::noteRemoteInput() {
    const double now = env_.clock.uptime();
    {
        std::lock_guard guard(lock_);
        // The flag lets the very first input through even when the uptime is still below the
        // throttle, since the stamp starts at 0.
        if (attempted_ && now - lastAttemptAt_ < kInputThrottle) return;
        attempted_ = true;
        lastAttemptAt_ = now;
    }
    wakeQueue_->async([this] {
        if (env_.power.isDisplayAsleep()) {
            // A dark display starts the declaration chain; one that is lit but locked needs only
            // the wake key.
            declare(0);
        } else if (isScreenLocked()) {
            poke();
        }
    });
}

// Runs on the wake queue. With the display staying dark, attempt 0 declares at once, attempt 1
// about 1.0 s later and attempt 2 another 1.2 s on, at 2.2 s. The wake key goes out on attempt 0
// and again after the last one if the display is still dark.
void RemoteInputWake::declare(int attempt) {
    if (!env_.power.isDisplayAsleep()) return;
    const auto declaration = env_.power.declareUserActivity(kInputAssertion);
    int64_t count = 0;
    {
        std::lock_guard guard(lock_);
        // Counted before the status is looked at, so failed declarations are included in
        // wakeCount().
        count = ++wakeCount_;
    }
    // A failure ends the chain here: no release, wake key or re-check follows until another input
    // starts a new one.
    if (declaration.status != 0) {
        LumaroGestureLog::write("🖥 远程唤醒失败：IOReturn=" + std::to_string(declaration.status) + "（第 " +
                                std::to_string(count) + " 次）");
        return;
    }
    // Each declaration has its own release, so two can overlap: the first is held until 2.0 s
    // while the second begins at 1.0 s.
    scheduleRelease(declaration.assertionID, kAssertionLifetime);
    const std::string id = std::to_string(declaration.assertionID);
    if (attempt == 0) {
        poke();
        LumaroGestureLog::write(std::string("🖥 远程唤醒：显示器睡着了 ⇒ 已声明一次用户活动") +
                                "（第 " + std::to_string(count) + " 次，assertion=" + id + "，2 秒后释放）" +
                                " + 已补发一次 HID 唤醒键");
        recheck(0, kRecheckAfterFirst);
        return;
    }
    LumaroGestureLog::write("🖥 远程唤醒：补射第 " + std::to_string(attempt) + " 次（第 " +
                            std::to_string(count) + " 次，assertion=" + id + "）" +
                            "⇒ 上一次声明后屏幕仍未亮，再声明一次用户活动");
    if (attempt < kLastAttempt) {
        recheck(attempt, kRecheckAfterSecond);
        return;
    }
    if (env_.power.isDisplayAsleep()) {
        poke();
        LumaroGestureLog::write("🖥 远程唤醒：连续 " + std::to_string(attempt + 1) + " 次声明后屏幕仍为暗" +
                                "⇒ 已补发一次真实 HID 唤醒键（F 键，不产生字符）" +
                                "（依据：用户实测「按下键盘才有反应」⇒ HID 通道是通的）；" +
                                "之后锁屏点击会直投 loginwindow");
    }
}

void RemoteInputWake::recheck(int attempt, double delay) {
    wakeQueue_->asyncAfter(delay, [this, attempt] {
        double last = 0;
        {
            std::lock_guard guard(lock_);
            last = lastAttemptAt_;
        }
        // Input accepted within the last 0.4 s has queued its own check of the display, so this
        // older chain gives way to it. With no newer input the stamp is at least 1 s old and the
        // chain goes on.
        if (env_.clock.uptime() - last < kRecentInputWindow) return;
        if (env_.power.isDisplayAsleep()) declare(attempt + 1);
    });
}

void RemoteInputWake::scheduleRelease(uint32_t assertionID, double after) {
    if (assertionID == 0) return;
    wakeQueue_->asyncAfter(after, [this, assertionID] { env_.power.releaseAssertion(assertionID); });
}

void RemoteInputWake::wakeForDisplaySession(const std::string& reason, bool includeLocked) {
    const double now = env_.clock.uptime();
    {
        std::lock_guard guard(lock_);
        // This throttle has its own stamp, so input wakes and session wakes do not hold each other
        // back. The stamp is set before the display is examined, so a call that finds nothing to
        // wake still uses up the 1.2 s.
        if (sessionWoken_ && now - lastSessionWakeAt_ < kSessionThrottle) return;
        sessionWoken_ = true;
        lastSessionWakeAt_ = now;
    }
    wakeQueue_->async([this, reason, includeLocked] {
        const bool asleep = env_.power.isDisplayAsleep();
        if (!asleep && !(includeLocked && isScreenLocked())) return;
        const auto declaration = env_.power.declareUserActivity(kSessionAssertion);
        // Zero stands for a failed declaration in the log line; the wake key is pressed either
        // way.
        const uint32_t id = declaration.status == 0 ? declaration.assertionID : 0;
        if (declaration.status == 0) scheduleRelease(declaration.assertionID, kAssertionLifetime);
        poke();
        int64_t count = 0;
        {
            std::lock_guard guard(lock_);
            count = ++sessionWakeCount_;
        }
        // Logs wakes 1 to 5 and then each tenth one (10, 20, 30), which keeps frequent sessions
        // from filling the log.
        if (count < 6 || count % 10 == 0) {
            LumaroGestureLog::write("🖥 叫醒（" + reason + "）：屏幕当时是" + (asleep ? "熄灭" : "锁屏") +
                                    " ⇒ 已声明一次用户活动（第 " + std::to_string(count) + " 次，assertion=" +
                                    std::to_string(id) + "，2 秒后释放）" + " + 已补发一次 HID 唤醒键" +
                                    "（宽限期内会直接解锁；超出宽限期则停在密码框，需要输一次密码）");
        }
    });
}
