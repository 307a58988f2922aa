// The cursor connection: the cursor's position at 60 Hz, the screen size, the cursor's shapes
// and the lock state go to the tablet; the tablet's control operations come back on it.
#include <algorithm>
#include <cstdio>

#include "core/log/LumaroGestureLog.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplaySession.h"
#include "input/pointer/policies/DisplayInputPolicies.h"

namespace {

constexpr size_t maxReadBytes = 65'536;
constexpr double batchMaxSpan = 0.12;

}  // namespace

bool MacDisplaySession::isCurrentCursorConnection(const platform::StreamConnection* connection) const {
    std::lock_guard lock(sendLock_);
    return !terminated_ && cursorConnection_.get() == connection;
}

void MacDisplaySession::attachCursorChannel(platform::StreamConnectionPtr connection) {
    if (!connection) return;
    // 1: an ended session refuses the connection; a new one replaces the old.
    platform::StreamConnectionPtr previous;
    bool refused = false;
    {
        std::lock_guard lock(sendLock_);
        if (terminated_) {
            refused = true;
        } else {
            previous = std::exchange(cursorConnection_, connection);
        }
    }
    if (refused) {
        connection->cancel();
        return;
    }
    if (previous) previous->cancel();

    // 2: a replaced connection's late states change nothing.
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    const platform::StreamConnection* raw = connection.get();
    connection->setStateHandler([weak, raw](platform::ConnectionState state, std::error_code) {
        auto self = weak.lock();
        if (!self || !self->isCurrentCursorConnection(raw)) return;
        if (state == platform::ConnectionState::failed) {
            self->log("🖥 显示器：光标通道断了（画面不受影响，光标将停在此处）");
            self->stopCursorFeed();
        } else if (state == platform::ConnectionState::ready) {
            self->logCursorEndpoint(*raw);
        }
    });
    // 3-4
    connection->start(
        env_.executor->makeSerialQueue("com.lumaro.display.cursor.send", platform::Priority::userInteractive));
    log("🖥 显示器：iPad 已连上光标通道（独立连接，与视频物理隔离）");
    // 5-8
    startCursorFeed();
    startCursorControlReceive(connection);
    sendCurrentScreenSize();
    startScreenLockWatch();
}

void MacDisplaySession::logCursorEndpoint(const platform::StreamConnection& connection) {
    const auto path = connection.path();
    if (!path) return;
    log("🖥 显示器：iPad 光标通道从 " + endpointText(path->remote) + " 连入，本地落点 " +
        endpointText(path->local) + "，链路 " + linkText(path->kind));
}

// --- sending ---

void MacDisplaySession::sendCursorMessage(const DisplayDownlink& message) {
    platform::StreamConnectionPtr connection;
    {
        std::lock_guard lock(sendLock_);
        if (terminated_) return;
        connection = cursorConnection_;
    }
    if (!connection) return;
    // Fire and forget: a lost position is replaced by the next one.
    connection->send(DisplayWire::frame(DisplayWire::Channel::cursor, message.encode()), [](std::error_code) {});
}

void MacDisplaySession::sendCursorScreen(uint16_t width, uint16_t height) {
    sendCursorMessage(DisplayDownlink::screen(width, height));
}

void MacDisplaySession::sendCursor(float nx, float ny) { sendCursorMessage(DisplayDownlink::cursor(nx, ny)); }

void MacDisplaySession::sendScreenLock(bool locked) { sendCursorMessage(DisplayDownlink::screenLock(locked)); }

void MacDisplaySession::sendCurrentScreenSize() {
    double width = 0;
    double height = 0;
    if (reportedScreenSize_) {
        width = static_cast<double>(reportedScreenSize_->width);
        height = static_cast<double>(reportedScreenSize_->height);
    } else if (env_.displays) {
        // The captured display: points are pixels on this desktop.
        const uint32_t id = inputDisplayID();
        for (const auto& display : env_.displays->activeDisplays()) {
            if (display.id == id) {
                width = display.bounds.width;
                height = display.bounds.height;
            }
        }
    }
    const auto even = [](double v) {
        const auto n = static_cast<int64_t>(std::clamp(v, 2.0, 65534.0));
        return static_cast<uint16_t>(n & ~int64_t{1});
    };
    sendCursorScreen(even(width), even(height));
}

// --- the feed ---

bool MacDisplaySession::cursorFeedRunning() const {
    std::lock_guard lock(cursorFeedLock_);
    return cursorTimer_.has_value();
}

void MacDisplaySession::stopCursorFeed() {
    {
        std::lock_guard lock(cursorFeedLock_);
        if (cursorTimer_) cursorTimer_->cancel();
        cursorTimer_.reset();
    }
    cursorShapeSampler_->stop();
}

void MacDisplaySession::startCursorFeed() {
    stopCursorFeed();
    auto queue = env_.executor->makeSerialQueue("com.lumaro.display.cursor.tick", platform::Priority::userInteractive);
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    const double period = 1.0 / cursorFeedHz;
    auto timer = queue->repeating(
        period,
        [weak] {
            if (auto self = weak.lock()) self->cursorFeedTick();
        },
        period);
    {
        std::lock_guard lock(cursorFeedLock_);
        cursorTimer_ = timer;
        cursorTickQueue_ = std::move(queue);
    }
    log("🖥 显示器：开始下发光标位置（60Hz，独立连接）");
    cursorShapeSampler_->start();
}

void MacDisplaySession::cursorFeedTick() {
    const platform::Rect rect = inputRectForSession();
    const bool virtualMode = currentCaptureMode() == DisplayCaptureMode::virtual_;
    auto& applier = *env_.applier;
    DisplayInputContext::withDisplay(inputDisplayID(), rect, [&] {
        if (virtualMode) {
            // The cursor on another screen: the tablet keeps the last position.
            const auto location = applier.cursorLocation();
            if (!location || !geometry::contains(applier.displayBounds(), *location)) return;
        }
        if (const auto position = applier.currentCursorNormalized()) sendCursor(position->first, position->second);
    });
}

// --- the lock watch ---

void MacDisplaySession::startScreenLockWatch() {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    std::lock_guard lock(cursorFeedLock_);
    if (screenLockWatch_) screenLockWatch_->cancel();
    screenLockWatch_ = screenLockQueue_->repeating(
        1.0,
        [weak] {
            if (auto self = weak.lock()) self->screenLockTick();
        },
        0.0);
}

void MacDisplaySession::screenLockTick() {
    const bool locked = env_.screenLock && env_.screenLock->isScreenLocked();
    {
        std::lock_guard lock(cursorFeedLock_);
        if (lastPushedScreenLock_ == locked) return;
        lastPushedScreenLock_ = locked;
    }
    sendScreenLock(locked);
    log(locked
            ? "🖥 显示器：Mac 已锁屏 ⇒ 采集拿不到屏（ScreenCaptureKit 锁屏期间不返回任何屏幕），已告知 iPad「等解锁」"
            : "🖥 显示器：Mac 已解锁 ⇒ 采集恢复，告知 iPad 可以重新连");
}

// --- the control receive ---

void MacDisplaySession::startCursorControlReceive(const platform::StreamConnectionPtr& connection) {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    std::weak_ptr<platform::StreamConnection> weakConnection = connection;
    connection->receive(1, maxReadBytes,
                        [weak, weakConnection](platform::Bytes data, bool isComplete, std::error_code error) {
                            auto self = weak.lock();
                            auto connection = weakConnection.lock();
                            if (!self || !connection || !self->isCurrentCursorConnection(connection.get())) return;
                            if (!data.empty()) {
                                const double arrival = self->env_.clock->mediaTime();
                                self->cursorInputQueue_->async([weak, weakConnection, data = std::move(data), arrival] {
                                    if (auto session = weak.lock())
                                        session->onCursorBytes(weakConnection, data, arrival);
                                });
                            }
                            // The end of this connection ends only its control receive.
                            if (isComplete || error) return;
                            self->startCursorControlReceive(connection);
                        });
}

void MacDisplaySession::onCursorBytes(const std::weak_ptr<platform::StreamConnection>& from,
                                      const platform::Bytes& data, double arrival) {
    const auto connection = from.lock();
    // Bytes still queued from a connection that was closed or replaced are not input.
    if (!connection || !isCurrentCursorConnection(connection.get())) return;
    if (cursorBytesSource_.lock() != connection) {
        // A new connection starts on a frame boundary: nothing of the last one's half frame.
        cursorControlAccumulator_.reset();
        cursorBytesSource_ = connection;
    }
    const auto frames = cursorControlAccumulator_.ingest(data);
    const int count = static_cast<int>(frames.size());
    const double prev = lastCursorBatchAt_;
    lastCursorBatchAt_ = arrival;
    const auto stamps = CursorBatchSpread::stamps(arrival, prev, count, batchMaxSpan);
    const double batchGap = prev > 0 ? arrival - prev : 0;
    if (count >= 2 && !stamps.empty()) {
        const double span = arrival - stamps.front();
        if (span > 0.001 && arrival - lastBatchLogAt_ >= 1.0) {
            lastBatchLogAt_ = arrival;
            char text[160];
            std::snprintf(text, sizeof text,
                          "📦 控制消息合批：一次收到 %d 条 / 跨 %.0fms ⇒ 按链路时刻铺开（批内均 %.1fms）", count,
                          span * 1000, span * 1000 / count);
            log(text);
        }
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        if (isTerminating()) break;
        const auto& frame = frames[i];
        if (frame.channel != DisplayWire::Channel::control) continue;
        const auto control = DisplayControl::decode(frame.payload);
        if (!control || !fieldsAreFiniteForDispatch(*control)) continue;
        std::lock_guard inputLock(DisplayInputContext::inputLock());
        setPendingTouchBatch(stamps[i], batchGap);
        applyCursorControl(*control);
    }
    {
        std::lock_guard inputLock(DisplayInputContext::inputLock());
        setPendingTouchBatch(std::nullopt, std::nullopt);
    }
    if (cursorOversizedFrame_) {
        cursorOversizedFrame_ = false;
        closeCursorConnection(connection);
    }
}

void MacDisplaySession::closeCursorConnection(const platform::StreamConnectionPtr& connection) {
    {
        std::lock_guard lock(sendLock_);
        if (terminated_ || cursorConnection_ != connection) return;
        cursorConnection_.reset();
    }
    connection->cancel();
    stopCursorFeed();
}

void MacDisplaySession::applyCursorControl(const DisplayControl& control) {
    using C = DisplayControl;
    if (const auto* start = control.as<C::Start>()) {
        peerActivityAt_ = env_.clock->mediaTime();
        log("🖥 显示器：光标通道收到 .start（兜底路径）→ 按视频通道语义开始推流");
        beginStreaming(start->width, start->height, start->fps);
        return;
    }
    if (control.as<C::Stop>()) {
        peerActivityAt_ = env_.clock->mediaTime();
        log("🖥 显示器：光标通道收到 .stop（兜底路径）→ 按视频通道语义停止推流");
        stopStreaming();
        return;
    }
    // Everything else (and the keep-awake, which does nothing) as the video connection's.
    handleControl(control);
}
