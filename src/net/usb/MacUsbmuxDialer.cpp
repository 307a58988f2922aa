/*
 * Dials the tablet's video and cursor ports over USB in a repeated pass and hands each connection
 * to its handler. A pass lists the devices, dials both ports of the first one, delivers what
 * succeeded and then sleeps or ends the run. The steps of a pass run on `loopQueue_`, while the
 * client's answers and the presence timer arrive on the serial `queue_`. Flags, handlers and run
 * state are shared between these and the callers' threads, so they are read and written under
 * `mutex_`. Besides the loop, a presence monitor lists devices on its own timer, and both feed
 * `updatePresence`.
 */
#include "net/usb/MacUsbmuxDialer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log/LumaroGestureLog.h"
#include "net/usb/UsbmuxLoopTask.h"
#include "platform/NumberText.h"

namespace {

const std::string kVideoPortText = std::to_string(MacUsbmuxDialer::videoPort);
const std::string kCursorPortText = std::to_string(MacUsbmuxDialer::cursorPort);
const std::string kMinutesText = std::to_string(static_cast<int>(MacUsbmuxDialer::idleTimeout / 60));

using Listing = usbmux::Result<std::vector<usbmux::Device>>;

}  // namespace

// The two dials of one pass, joined on the dialer's queue where both complete.
struct MacUsbmuxDialer::Dials {
    // Empty means still dialling; a refused dial fills its field too, with the failure, so a pass
    // goes on once both are set, whatever came of them.
    std::optional<usbmux::Result<platform::StreamConnectionPtr>> video;
    std::optional<usbmux::Result<platform::StreamConnectionPtr>> cursor;
};

MacUsbmuxDialer::MacUsbmuxDialer(UsbmuxDialerEnvironment environment)
    : clock_(environment.clock),
      executor_(environment.executor),
      loopQueue_(environment.executor.globalQueue(platform::Priority::standard)),
      client_(std::move(environment.client)),
      queue_(environment.executor.makeSerialQueue("com.lumaro.display.usbmux", platform::Priority::userInitiated)) {}

MacUsbmuxDialer::~MacUsbmuxDialer() {
    if (presenceTimer_) presenceTimer_->cancel();
}

std::shared_ptr<MacUsbmuxDialer> MacUsbmuxDialer::create(UsbmuxDialerEnvironment environment) {
    return std::shared_ptr<MacUsbmuxDialer>(new MacUsbmuxDialer(std::move(environment)));
}

void MacUsbmuxDialer::setOnVideo(ConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    onVideo_ = std::move(handler);
}

void MacUsbmuxDialer::setOnCursor(ConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    onCursor_ = std::move(handler);
}

void MacUsbmuxDialer::setOnPresenceChanged(PresenceHandler handler) {
    std::lock_guard lock(mutex_);
    onPresenceChanged_ = std::move(handler);
}

bool MacUsbmuxDialer::isLoopRunning() const {
    std::lock_guard lock(mutex_);
    return runs_.running();
}

bool MacUsbmuxDialer::isUSBPresent() const {
    std::lock_guard lock(mutex_);
    return usbPresent_;
}

// Passes a weak reference only, so a step waiting out its delay does not keep the dialer alive.
void MacUsbmuxDialer::onLoop(std::function<void(MacUsbmuxDialer&)> step, double delay) {
    usbmux::runOnLoop<MacUsbmuxDialer>(loopQueue_, weak_from_this(), std::move(step), delay);
}

// A start withdraws a stop that is still pending, even when a loop is already running. `runs_` is
// told whether both ports are delivered, because such a run is on its way out and will not dial
// again.
void MacUsbmuxDialer::start() {
    std::lock_guard lock(mutex_);
    stopRequestedAt_.reset();
    if (runs_.start(videoDelivered_ && cursorDelivered_)) beginRun();
}

// Called with `mutex_` held, from `start` and `endLoop`. Clearing the two report sets lets the new
// run log each failure once again. The deadline is fixed when the first step runs and then handed
// from pass to pass, so retries do not extend it.
void MacUsbmuxDialer::beginRun() {
    videoDelivered_ = false;
    cursorDelivered_ = false;
    reportedConnectFailures_.clear();
    reportedUnclaimed_.clear();
    LumaroGestureLog::write("🖥 USB：拨号循环启动（目标端口 视频" + kVideoPortText + " / 光标" +
                            kCursorPortText + "，超时 " + kMinutesText + " 分钟）");
    onLoop([](MacUsbmuxDialer& self) { self.pass(self.clock_.uptime() + idleTimeout); });
}

// Only notes the time; the loop ends itself at the start of a pass once `stopGrace` has gone by,
// and a `start` before that undoes the request. Without `force` the call is ignored while
// keep-alive is on and a device is present. A repeated stop keeps the first time, so it does not
// lengthen the grace.
void MacUsbmuxDialer::stop(bool force) {
    {
        std::lock_guard lock(mutex_);
        const bool keep = keepAlive_ && usbPresent_ && !force;
        if (keep || stopRequestedAt_) return;
        stopRequestedAt_ = clock_.uptime();
    }
    LumaroGestureLog::write("🖥 USB：收到停止请求（宽限 " + platform::fixedText(stopGrace, 1) +
                            "s，期间再有握手就撤销）");
}

bool MacUsbmuxDialer::isStopRequested() const {
    std::lock_guard lock(mutex_);
    return stopRequestedAt_ && clock_.uptime() - *stopRequestedAt_ >= stopGrace;
}

void MacUsbmuxDialer::pass(double deadline) {
    if (isStopRequested()) {
        endLoop();
        return;
    }
    // Read anew in each pass, so switching keep-alive off after the deadline has passed ends the
    // loop at the next pass.
    bool keepAlive;
    {
        std::lock_guard lock(mutex_);
        keepAlive = keepAlive_;
    }
    if (!keepAlive && clock_.uptime() >= deadline) {
        LumaroGestureLog::write("🖥 USB：拨号超时（" + kMinutesText + " 分钟未拨通），循环退出");
        endLoop();
        return;
    }
    client_->listDevices(queue_, usbmux::continueOnLoop<MacUsbmuxDialer, Listing>(
                                     loopQueue_, weak_from_this(), [deadline](MacUsbmuxDialer& self, Listing listing) {
                                         self.afterListing(deadline, std::move(listing));
                                     }));
}

// A failed listing leaves presence as it was, while an empty one counts as unplugged. Both only
// lead to another pass, so the loop outlives a missing device until its deadline or a stop.
void MacUsbmuxDialer::afterListing(double deadline, usbmux::Result<std::vector<usbmux::Device>> listing) {
    if (!listing.ok()) {
        LumaroGestureLog::write("🖥 USB：ListDevices 失败（" + listing.failure().description() + "），1s 后重试");
        checkAndSleep(deadline);
        return;
    }
    updatePresence(!listing.value().empty());
    if (listing.value().empty()) {
        checkAndSleep(deadline);
        return;
    }
    // Only the first device the service lists is dialled, also when it refuses.
    const usbmux::Device device = listing.value().front();
    auto dials = std::make_shared<Dials>();
    // Both dials complete on the dialer's queue, so the second to finish sees the first.
    const auto joined = [&loop = loopQueue_, weak = weak_from_this(), deadline, device, dials] {
        if (!dials->video || !dials->cursor) return;
        usbmux::runOnLoop<MacUsbmuxDialer>(
            loop, weak, [deadline, device, dials](auto& self) { self.afterDials(deadline, device, *dials); });
    };
    client_->connect(queue_, device.deviceID, videoPort, [dials, joined](auto dial) {
        dials->video = std::move(dial);
        joined();
    });
    client_->connect(queue_, device.deviceID, cursorPort, [dials, joined](auto dial) {
        dials->cursor = std::move(dial);
        joined();
    });
}

// Each port stands for itself: if video connects and the cursor port refuses, video is delivered
// now and the loop goes on for the cursor. The next pass dials both again, and `deliver` closes
// the second video connection as a duplicate.
void MacUsbmuxDialer::afterDials(double deadline, const usbmux::Device& device, Dials& dials) {
    if (!dials.video->ok()) noteConnectFailure("视频端口 " + kVideoPortText, dials.video->failure());
    if (!dials.cursor->ok()) {
        noteConnectFailure("光标端口 " + kCursorPortText, dials.cursor->failure());
    }
    if (dials.video->ok()) deliver(videoPort, device, std::move(dials.video->value()));
    if (dials.cursor->ok()) deliver(cursorPort, device, std::move(dials.cursor->value()));
    checkAndSleep(deadline);
}

// Picks the handler and marks the port delivered under one lock, so a port is handed over at most
// once in a run. The handler is called after the lock is released, so it may itself call `start`,
// `stop` or a setter, which take the same mutex.
void MacUsbmuxDialer::deliver(uint16_t port, const usbmux::Device& device, platform::StreamConnectionPtr connection) {
    const bool video = port == videoPort;
    ConnectionHandler handler;
    bool logUnclaimed = false;
    {
        std::lock_guard lock(mutex_);
        bool& delivered = video ? videoDelivered_ : cursorDelivered_;
        if (!delivered) {
            handler = video ? onVideo_ : onCursor_;
            if (handler) {
                delivered = true;
            } else {
                // `second` is true only for the port's first insertion, so a port nobody takes is
                // logged once per run, though it is dialled in each pass.
                logUnclaimed = reportedUnclaimed_.insert(port).second;
            }
        }
    }
    const std::string name = video ? "视频端口 " : "光标端口 ";
    if (!handler) {
        // A duplicate of a port already handed over in this run, or nobody to take it: closed,
        // and in the second case the port is dialled again next pass.
        connection->cancel();
        if (logUnclaimed) {
            LumaroGestureLog::write("🖥 USB：" + name + std::to_string(port) + " 已拨通，但没有接收方，连接已关闭");
        }
        return;
    }
    LumaroGestureLog::write("🖥 USB：" + name + std::to_string(port) + " 已拨通（设备 " +
                            LumaroGestureLog::escaped(device.udid) + "）");
    handler(std::move(connection));
}

void MacUsbmuxDialer::checkAndSleep(double deadline) {
    double pause;
    {
        std::unique_lock lock(mutex_);
        if (videoDelivered_ && cursorDelivered_) {
            // Released by hand, because `endLoop` takes the same mutex.
            lock.unlock();
            LumaroGestureLog::write("🖥 USB：视频/光标两条端口都已交付，拨号循环退出");
            endLoop();
            return;
        }
        // With keep-alive on and no device plugged in, the loop may go on without end, so it waits
        // by an interval of its own.
        pause = keepAlive_ && !usbPresent_ ? keepAliveIdleRetry : retryInterval;
    }
    onLoop([deadline](MacUsbmuxDialer& self) { self.pass(deadline); }, pause);
}

// When `runs_` reports that another run is due, it begins here under the same lock, so no other
// caller can slip in between the two runs. Otherwise the stop request has been served and is
// cleared.
void MacUsbmuxDialer::endLoop() {
    std::lock_guard lock(mutex_);
    if (runs_.end()) {
        beginRun();  // a stop asked for since the start() it serves stays pending for it
        return;
    }
    stopRequestedAt_.reset();
}

// The port's label is part of the key, so the same refusal on both ports is logged twice, and a
// new cause on one port is logged again.
void MacUsbmuxDialer::noteConnectFailure(const std::string& label, const usbmux::Failure& failure) {
    const std::string cause = label + "：" + failure.description();
    {
        std::lock_guard lock(mutex_);
        if (!reportedConnectFailures_.insert(cause).second) return;
    }
    LumaroGestureLog::write("🖥 USB：拨号失败 —— " + cause + "（本轮同因只记一次）");
}

// Called when a display session is over, to dial again or to stop. The streak measures the time
// between two ends, not the length of a session: an end a second or more after the previous one
// sets it back to 0 and dials at once.
void MacUsbmuxDialer::sessionEnded() {
    bool armed;
    int64_t streak;
    {
        std::lock_guard lock(mutex_);
        armed = keepAlive_ && usbPresent_;
        const double now = clock_.uptime();
        rapidEndStreak_ = now - lastSessionEndedAt_ < 1.0 ? std::min<int64_t>(rapidEndStreak_ + 1, 6) : 0;
        streak = rapidEndStreak_;
        lastSessionEndedAt_ = now;
    }
    if (!armed) {
        // Forced, since a device plugged in after the lock was released would otherwise make
        // `stop` ignore the call.
        stop(true);
        return;
    }
    if (streak == 0) {
        start();
        return;
    }
    // Two ends 0.4 s apart make a streak of 1 and a wait of 0.8 s; a streak of 2 gives 1.6 s.
    const double delay = std::min(0.8 * std::pow(2.0, static_cast<double>(streak - 1)), 8.0);
    LumaroGestureLog::write("🖥 USB：显示器会话刚建立就结束（连续 " + std::to_string(streak) +
                            " 次）⇒ " + platform::fixedText(delay, 1) + "s 后再拨（防「连上即断」空转风暴）");
    queue_->asyncAfter(delay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        bool rearm;
        {
            // Asked again after the wait, as the cable may have been pulled or keep-alive switched
            // off meanwhile.
            std::lock_guard lock(self->mutex_);
            rearm = self->keepAlive_ && self->usbPresent_;
        }
        if (rearm) {
            self->start();
        } else {
            self->stop(true);
        }
    });
}

// Only sets the flag: it neither starts nor ends a loop, and a running one sees the change at its
// next pass.
void MacUsbmuxDialer::setKeepAlive(bool on) {
    {
        std::lock_guard lock(mutex_);
        keepAlive_ = on;
    }
    LumaroGestureLog::write(std::string("🖥 USB：常驻拨号 ") +
                            (on ? "开启（插线即通，不需要握手）" : "关闭（改由握手驱动）"));
}

// Keeps presence up to date even while no dial loop runs. Further calls return early, so there is
// one timer, and the first probe is made at once instead of waiting for it.
void MacUsbmuxDialer::startPresenceMonitor() {
    {
        std::lock_guard lock(mutex_);
        if (presenceTimer_) return;
        presenceTimer_ = queue_->repeating(
            presenceInterval,
            [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->probePresenceOnce();
            },
            presenceFirstProbe);
    }
    probePresenceOnce();
}

void MacUsbmuxDialer::probePresenceOnce() {
    // A failed listing says nothing about the cable; only a listing changes presence.
    client_->listDevices(queue_, [weak = weak_from_this()](auto listing) {
        auto self = weak.lock();
        if (self && listing.ok()) self->updatePresence(!listing.value().empty());
    });
}

// Compares and stores under one lock, so that when the loop and the monitor both see a new state,
// only one of them reports it. The handler runs later on the main queue with the value of that
// change; `isUSBPresent` may have moved on by then.
void MacUsbmuxDialer::updatePresence(bool present) {
    bool previous;
    PresenceHandler handler;
    {
        std::lock_guard lock(mutex_);
        previous = usbPresent_;
        usbPresent_ = present;
        handler = onPresenceChanged_;
    }
    if (previous == present) return;
    LumaroGestureLog::write(present ? "🖥 USB：检测到 USB 设备（线已插）"
                                    : "🖥 USB：USB 设备已拔除");
    if (handler) executor_.mainQueue().async([handler, present] { handler(present); });
}
