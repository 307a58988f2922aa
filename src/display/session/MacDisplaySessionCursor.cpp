// The session's side of its cursor connection: the channel (`cursor_`) sends and receives; the
// session answers it with the cursor's position, the screen size, and the dispatch of what
// the tablet sends on it.
#include <algorithm>

#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplaySession.h"

void MacDisplaySession::makeCursorChannel() {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    DisplayCursorChannel::Neighbours neighbours;
    neighbours.clock = env_.clock;
    neighbours.executor = env_.executor;
    neighbours.cursorImages = env_.cursorImages;
    neighbours.encodePng = env_.encodePng;
    neighbours.screenLock = env_.screenLock;
    neighbours.cursorPosition = [weak]() -> std::optional<std::pair<float, float>> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->cursorPosition();
    };
    neighbours.screenSize = [weak]() -> std::optional<std::pair<uint16_t, uint16_t>> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->cursorScreenSize();
    };
    neighbours.apply = [weak](const DisplayControl& control, double stamp, double batchGap) {
        auto self = weak.lock();
        if (!self || !fieldsAreFiniteForDispatch(control)) return;
        // A stream's start or stop runs outside the input lock, as on the video connection.
        std::unique_lock inputLock(DisplayInputContext::inputLock(), std::defer_lock);
        if (!isStreamControl(control)) inputLock.lock();
        self->setPendingTouchBatch(stamp, batchGap);
        self->applyCursorControl(control);
    };
    neighbours.batchDone = [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard inputLock(DisplayInputContext::inputLock());
        self->setPendingTouchBatch(std::nullopt, std::nullopt);
    };
    cursor_ = DisplayCursorChannel::make(std::move(neighbours));
}

void MacDisplaySession::attachCursorChannel(platform::StreamConnectionPtr connection) {
    cursor_->attach(std::move(connection));
}

void MacDisplaySession::sendCurrentScreenSize() { cursor_->sendCurrentScreenSize(); }

bool MacDisplaySession::cursorFeedRunning() const { return cursor_->cursorFeedRunning(); }

std::pair<uint16_t, uint16_t> MacDisplaySession::cursorScreenSize() const {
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
    return {even(width), even(height)};
}

std::optional<std::pair<float, float>> MacDisplaySession::cursorPosition() const {
    const platform::Rect rect = inputRectForSession();
    const bool virtualMode = currentCaptureMode() == DisplayCaptureMode::virtual_;
    auto& applier = *env_.applier;
    std::optional<std::pair<float, float>> out;
    DisplayInputContext::withDisplay(inputDisplayID(), rect, [&] {
        if (virtualMode) {
            // The cursor on another screen: the tablet keeps the last position.
            const auto location = applier.cursorLocation();
            if (!location || !geometry::contains(applier.displayBounds(), *location)) return;
        }
        if (const auto position = applier.currentCursorNormalized()) out = *position;
    });
    return out;
}

void MacDisplaySession::applyCursorControl(const DisplayControl& control) {
    using C = DisplayControl;
    const bool start = control.as<C::Start>() != nullptr;
    if (start || control.as<C::Stop>()) {
        peerActivityAt_ = env_.clock->mediaTime();
        log(start ? "🖥 显示器：光标通道收到 .start（兜底路径）→ 按视频通道语义开始推流"
                  : "🖥 显示器：光标通道收到 .stop（兜底路径）→ 按视频通道语义停止推流");
        applyStreamControl(control);
        return;
    }
    // Everything else (and the keep-awake, which does nothing) as the video connection's.
    handleControl(control);
}
