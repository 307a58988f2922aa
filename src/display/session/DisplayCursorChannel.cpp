#include "display/session/DisplayCursorChannel.h"

#include <cstdio>

#include "core/log/LumaroGestureLog.h"
#include "display/session/ConnectionPathText.h"
#include "input/pointer/policies/DisplayInputPolicies.h"

namespace {

constexpr size_t cursorMaxReadBytes = 65'536;
constexpr double cursorBatchMaxSpan = 0.12;

using lumaro_log::log;

}  // namespace

std::shared_ptr<DisplayCursorChannel> DisplayCursorChannel::make(Neighbours neighbours) {
    std::shared_ptr<DisplayCursorChannel> channel(new DisplayCursorChannel(std::move(neighbours)));
    std::weak_ptr<DisplayCursorChannel> weak = channel;
    channel->cursorShapeSampler_->setOnShape([weak](uint8_t id, uint16_t width, uint16_t height, uint16_t hotX,
                                                    uint16_t hotY, std::optional<std::vector<uint8_t>> png) {
        if (auto self = weak.lock()) {
            self->sendCursorMessage(DisplayDownlink::cursorShape(id, width, height, hotX, hotY, std::move(png)));
        }
    });
    return channel;
}

DisplayCursorChannel::DisplayCursorChannel(Neighbours neighbours)
    : neighbours_(std::move(neighbours)),
      screenLockQueue_(
          neighbours_.executor->makeSerialQueue("com.lumaro.display.lockwatch", platform::Priority::utility)),
      cursorInputQueue_(
          neighbours_.executor->makeSerialQueue("com.lumaro.display.cursorinput", platform::Priority::userInteractive)),
      cursorShapeSampler_(MacCursorShapeSampler::make(neighbours_.executor->mainQueue(), neighbours_.cursorImages,
                                                      neighbours_.encodePng)),
      cursorControlAccumulator_(DisplayFrameAccumulator::macMaxPayload, [this](uint64_t length) {
          // As on the video connection: the bytes after it are the rest of the bad frame and
          // could read as clicks.
          log("🖥 显示器：光标通道控制帧声明长度 " + std::to_string(length) +
              " 字节超出上限 ⇒ 断开光标连接");
          cursorOversizedFrame_ = true;
      }) {}

bool DisplayCursorChannel::isCurrentCursorConnection(const platform::StreamConnection* connection) const {
    std::lock_guard lock(lock_);
    return !ended_ && cursorConnection_.get() == connection;
}

bool DisplayCursorChannel::hasEnded() const {
    std::lock_guard lock(lock_);
    return ended_;
}

void DisplayCursorChannel::attach(platform::StreamConnectionPtr connection) {
    if (!connection) return;
    // 1: an ended session refuses the connection; a new one replaces the old.
    platform::StreamConnectionPtr previous;
    bool refused = false;
    {
        std::lock_guard lock(lock_);
        if (ended_) {
            refused = true;
        } else {
            previous = std::exchange(cursorConnection_, connection);
            cursorWaiting_ = std::make_shared<std::atomic<int>>(0);
        }
    }
    if (refused) {
        connection->cancel();
        return;
    }
    if (previous) previous->cancel();

    // 2: a replaced connection's late states change nothing.
    std::weak_ptr<DisplayCursorChannel> weak = weak_from_this();
    const platform::StreamConnection* raw = connection.get();
    connection->setStateHandler([weak, raw](platform::ConnectionState state, std::error_code) {
        auto self = weak.lock();
        if (!self || !self->isCurrentCursorConnection(raw)) return;
        if (state == platform::ConnectionState::failed) {
            log("🖥 显示器：光标通道断了（画面不受影响，光标将停在此处）");
            self->stopCursorFeed();
        } else if (state == platform::ConnectionState::ready) {
            self->logCursorEndpoint(*raw);
        }
    });
    // 3-4
    connection->start(
        neighbours_.executor->makeSerialQueue("com.lumaro.display.cursor.send", platform::Priority::userInteractive));
    log("🖥 显示器：iPad 已连上光标通道（独立连接，与视频物理隔离）");
    // 5-8
    startCursorFeed();
    startCursorControlReceive(connection);
    sendCurrentScreenSize();
    startScreenLockWatch();
}

void DisplayCursorChannel::logCursorEndpoint(const platform::StreamConnection& connection) {
    const auto path = connection.path();
    if (!path) return;
    log("🖥 显示器：iPad 光标通道从 " + connection_path_text::endpoint(path->remote) + " 连入，本地落点 " +
        connection_path_text::endpoint(path->local) + "，链路 " + connection_path_text::link(path->kind));
}

// --- sending ---

void DisplayCursorChannel::sendCursorMessage(const DisplayDownlink& message, bool replaceable) {
    platform::StreamConnectionPtr connection;
    std::shared_ptr<std::atomic<int>> waiting;
    {
        std::lock_guard lock(lock_);
        if (ended_) return;
        connection = cursorConnection_;
        waiting = cursorWaiting_;
    }
    if (!connection) return;
    if (replaceable && *waiting >= maxWaitingMessages) return;
    ++*waiting;
    // Fire and forget: a lost position is replaced by the next one.
    connection->send(DisplayWire::frame(DisplayWire::Channel::cursor, message.encode()),
                     [waiting](std::error_code) { --*waiting; });
}

void DisplayCursorChannel::sendCursorScreen(uint16_t width, uint16_t height) {
    sendCursorMessage(DisplayDownlink::screen(width, height));
}

void DisplayCursorChannel::sendCursor(float nx, float ny) { sendCursorMessage(DisplayDownlink::cursor(nx, ny), true); }

void DisplayCursorChannel::sendScreenLock(bool locked) { sendCursorMessage(DisplayDownlink::screenLock(locked)); }

void DisplayCursorChannel::sendCurrentScreenSize() {
    if (const auto size = neighbours_.screenSize()) sendCursorScreen(size->first, size->second);
}

// --- the feed ---

bool DisplayCursorChannel::cursorFeedRunning() const {
    std::lock_guard lock(lock_);
    return cursorTimer_.has_value();
}

void DisplayCursorChannel::stopCursorFeed() {
    {
        std::lock_guard lock(lock_);
        if (cursorTimer_) cursorTimer_->cancel();
        cursorTimer_.reset();
    }
    cursorShapeSampler_->stop();
}

void DisplayCursorChannel::startCursorFeed() {
    stopCursorFeed();
    auto queue =
        neighbours_.executor->makeSerialQueue("com.lumaro.display.cursor.tick", platform::Priority::userInteractive);
    std::weak_ptr<DisplayCursorChannel> weak = weak_from_this();
    const double period = 1.0 / cursorFeedHz;
    auto timer = queue->repeating(
        period,
        [weak] {
            if (auto self = weak.lock()) self->cursorFeedTick();
        },
        period);
    {
        std::lock_guard lock(lock_);
        cursorTimer_ = timer;
        cursorTickQueue_ = std::move(queue);
    }
    log("🖥 显示器：开始下发光标位置（60Hz，独立连接）");
    cursorShapeSampler_->start();
}

void DisplayCursorChannel::cursorFeedTick() {
    if (const auto position = neighbours_.cursorPosition()) sendCursor(position->first, position->second);
}

// --- the lock watch ---

void DisplayCursorChannel::startScreenLockWatch() {
    std::weak_ptr<DisplayCursorChannel> weak = weak_from_this();
    std::lock_guard lock(lock_);
    if (screenLockWatch_) screenLockWatch_->cancel();
    screenLockWatch_ = screenLockQueue_->repeating(
        1.0,
        [weak] {
            if (auto self = weak.lock()) self->screenLockTick();
        },
        0.0);
}

void DisplayCursorChannel::screenLockTick() {
    const bool locked = neighbours_.screenLock && neighbours_.screenLock->isScreenLocked();
    {
        std::lock_guard lock(lock_);
        if (lastPushedScreenLock_ == locked) return;
        lastPushedScreenLock_ = locked;
    }
    sendScreenLock(locked);
    log(locked
            ? "🖥 显示器：Mac 已锁屏 ⇒ 采集拿不到屏（ScreenCaptureKit 锁屏期间不返回任何屏幕），已告知 iPad「等解锁」"
            : "🖥 显示器：Mac 已解锁 ⇒ 采集恢复，告知 iPad 可以重新连");
}

// --- the control receive ---

void DisplayCursorChannel::startCursorControlReceive(const platform::StreamConnectionPtr& connection) {
    std::weak_ptr<DisplayCursorChannel> weak = weak_from_this();
    std::weak_ptr<platform::StreamConnection> weakConnection = connection;
    connection->receive(1, cursorMaxReadBytes,
                        [weak, weakConnection](platform::Bytes data, bool isComplete, std::error_code error) {
                            auto self = weak.lock();
                            auto connection = weakConnection.lock();
                            if (!self || !connection || !self->isCurrentCursorConnection(connection.get())) return;
                            if (!data.empty()) {
                                const double arrival = self->neighbours_.clock->mediaTime();
                                self->cursorInputQueue_->async([weak, weakConnection, data = std::move(data), arrival] {
                                    if (auto channel = weak.lock())
                                        channel->onCursorBytes(weakConnection, data, arrival);
                                });
                            }
                            // The end of this connection ends only its control receive.
                            if (isComplete || error) return;
                            self->startCursorControlReceive(connection);
                        });
}

void DisplayCursorChannel::onCursorBytes(const std::weak_ptr<platform::StreamConnection>& from,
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
    const auto stamps = CursorBatchSpread::stamps(arrival, prev, count, cursorBatchMaxSpan);
    const double batchGap = prev > 0 ? arrival - prev : 0;
    if (count >= 2 && !stamps.empty()) {
        const double span = arrival - stamps.front();
        if (span > 0.001 && batchLog_.allow(arrival)) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "📦 控制消息合批：一次收到 %d 条 / 跨 %.0fms ⇒ 按链路时刻铺开（批内均 %.1fms）", count,
                          span * 1000, span * 1000 / count);
            log(text);
        }
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        if (hasEnded()) break;
        const auto& frame = frames[i];
        if (frame.channel != DisplayWire::Channel::control) continue;
        const auto control = DisplayControl::decode(frame.payload);
        if (!control) continue;
        neighbours_.apply(*control, stamps[i], batchGap);
    }
    neighbours_.batchDone();
    if (cursorOversizedFrame_) {
        cursorOversizedFrame_ = false;
        closeCursorConnection(connection);
    }
}

void DisplayCursorChannel::closeCursorConnection(const platform::StreamConnectionPtr& connection) {
    {
        std::lock_guard lock(lock_);
        if (ended_ || cursorConnection_ != connection) return;
        cursorConnection_.reset();
    }
    connection->cancel();
    stopCursorFeed();
}

// --- the end ---

void DisplayCursorChannel::end() {
    std::lock_guard lock(lock_);
    ended_ = true;
}

void DisplayCursorChannel::close() {
    stopCursorFeed();
    platform::StreamConnectionPtr cursor;
    {
        std::lock_guard lock(lock_);
        if (screenLockWatch_) screenLockWatch_->cancel();
        screenLockWatch_.reset();
        lastPushedScreenLock_.reset();
        cursor = std::move(cursorConnection_);
        cursorConnection_.reset();
    }
    if (cursor) cursor->cancel();
}
