#include "app/TouchDragAdapters.h"

#include "display/session/MacDisplayInputApplier.h"
#include "display/session/DisplayInputContext.h"
#include "input/pointer/MacTouchDrag.h"
#include "input/system/MacVideoFullScreenMode.h"

using platform::Point;
using platform::Rect;

TouchDragRoute::TouchDragRoute(std::shared_ptr<MacTouchDrag> drag) : drag_(std::move(drag)) {}

void TouchDragRoute::begin(float nx, float ny) { drag_->begin(nx, ny); }
void TouchDragRoute::hold(float nx, float ny) { drag_->hold(nx, ny); }
void TouchDragRoute::touchDown(float nx, float ny) { drag_->touchDown(nx, ny); }
void TouchDragRoute::touchUp(float nx, float ny) { drag_->touchUp(nx, ny); }
void TouchDragRoute::touchLock(float nx, float ny) { drag_->touchLock(nx, ny); }
void TouchDragRoute::doubleClick(float nx, float ny) { drag_->doubleClick(nx, ny); }
void TouchDragRoute::tripleClick(float nx, float ny) { drag_->tripleClick(nx, ny); }
void TouchDragRoute::nudgePointer(float nx, float ny) { drag_->nudgePointer(nx, ny); }
void TouchDragRoute::move(float nx, float ny, std::optional<double> arrivalAt, std::optional<double> sampleDt,
                          std::optional<double> batchGap) {
    drag_->move(nx, ny, arrivalAt, sampleDt, batchGap);
}
void TouchDragRoute::end() { drag_->end(); }
void TouchDragRoute::cancel() { drag_->cancel(); }
bool TouchDragRoute::isScrollingNow() const { return drag_->isScrollingNow(); }
bool TouchDragRoute::shouldSwallowClick() { return drag_->shouldSwallowClick(); }

bool TouchDragApplier::leftButtonIsDown() {
    return with([](MacDisplayInputApplier& a) { return a.leftButtonIsDown(); }, false);
}

Rect TouchDragApplier::displayBounds() {
    return with([](MacDisplayInputApplier& a) { return a.displayBounds(); }, Rect{});
}

Point TouchDragApplier::point(float nx, float ny) {
    return with([&](MacDisplayInputApplier& a) { return a.point(nx, ny); }, Point{});
}

std::pair<float, float> TouchDragApplier::normalized(Point global) {
    return with([&](MacDisplayInputApplier& a) { return a.normalized(global); }, std::pair<float, float>{0, 0});
}

void TouchDragApplier::movePointer(float nx, float ny, bool postMoveEvent) {
    with([&](MacDisplayInputApplier& a) {
        a.movePointer(nx, ny, postMoveEvent);
        return true;
    }, false);
}

Point TouchDragApplier::lastGlobalPoint() {
    return with([](MacDisplayInputApplier& a) { return a.lastGlobalPoint(); }, Point{});
}

void TouchDragApplier::button(uint8_t number, bool down, bool bypassMenuBarGuard) {
    with([&](MacDisplayInputApplier& a) {
        a.button(number, down, bypassMenuBarGuard);
        return true;
    }, false);
}

bool TouchDragApplier::menuBarIsHidden() {
    return with([](MacDisplayInputApplier& a) { return a.menuBarIsHidden(); }, false);
}

double TouchDragApplier::bottomHotBandPoints() { return MacDisplayInputApplier::bottomHotBandPoints; }

bool TouchDragApplier::isInBottomHotBand(Point global) {
    return with([&](MacDisplayInputApplier& a) { return a.isInBottomHotBand(global); }, false);
}

bool TouchDragApplier::isInTopHotBand(Point global) {
    return with([&](MacDisplayInputApplier& a) { return a.isInTopHotBand(global); }, false);
}

void TouchDragApplier::pushPointerToBottomEdge(double x, int64_t downwardPressure) {
    with([&](MacDisplayInputApplier& a) {
        a.pushPointerToBottomEdge(x, downwardPressure);
        return true;
    }, false);
}

MacDisplayInputApplierSeam::WindowUnder TouchDragApplier::windowUnder(Point global) {
    return with(
        [&](MacDisplayInputApplier& a) {
            const auto under = a.windowUnderDetailed(global);
            return WindowUnder{under.number, under.layer, under.describe};
        },
        WindowUnder{});
}

std::optional<MacDisplayInputApplierSeam::ClickableWindow> TouchDragApplier::clickableWindow(Point global) {
    return with(
        [&](MacDisplayInputApplier& a) -> std::optional<ClickableWindow> {
            const auto hit = a.clickableWindow(global);
            if (!hit) return std::nullopt;
            return ClickableWindow{hit->frame, hit->processIdentifier};
        },
        std::optional<ClickableWindow>{});
}

std::optional<Rect> TouchDragApplier::clickableWindowFrame(Point global) {
    return with([&](MacDisplayInputApplier& a) { return a.clickableWindowFrame(global); }, std::optional<Rect>{});
}

// The applier keeps the three scroll fields together; each setter rewrites one of them.
void TouchDragApplier::setScrollGestureActive(bool active) {
    with([&](MacDisplayInputApplier& a) {
        a.setScrollGesture(active, a.scrollGestureDY(), a.scrollGestureOriginPoint());
        return true;
    }, false);
}

void TouchDragApplier::setScrollGestureDY(float dy) {
    with([&](MacDisplayInputApplier& a) {
        a.setScrollGesture(a.scrollGestureActive(), dy, a.scrollGestureOriginPoint());
        return true;
    }, false);
}

float TouchDragApplier::scrollGestureDY() {
    return with([](MacDisplayInputApplier& a) { return a.scrollGestureDY(); }, 0.0f);
}

void TouchDragApplier::setScrollGestureOriginPoint(std::optional<Point> global) {
    with([&](MacDisplayInputApplier& a) {
        a.setScrollGesture(a.scrollGestureActive(), a.scrollGestureDY(), global);
        return true;
    }, false);
}

bool TouchDragVideoMode::isActive() {
    auto video = MacVideoFullScreenMode::shared();
    return video && video->isActive();
}

bool TouchDragVideoMode::enterVideoFullScreen(int32_t pid, const std::string& bundleID, const std::string& reason) {
    auto video = MacVideoFullScreenMode::shared();
    return video && video->enterVideoFullScreen(pid, bundleID, reason);
}

void TouchDragVideoMode::exitNativeFullScreen(const std::string& reason, bool parkPointerAtBottom) {
    if (auto video = MacVideoFullScreenMode::shared()) video->exitNativeFullScreen(reason, parkPointerAtBottom);
}

bool TouchDragVideoMode::isDedicatedVideoPlayer(const std::string& bundleID) {
    auto video = MacVideoFullScreenMode::shared();
    return video && video->isDedicatedVideoPlayer(bundleID);
}

bool TouchDragVideoMode::isFrontmostDedicatedVideoPlayer() {
    auto video = MacVideoFullScreenMode::shared();
    return video && video->isFrontmostDedicatedVideoPlayer();
}

bool TouchDragVideoMode::isInPlayerControlBand(Point global) {
    auto video = MacVideoFullScreenMode::shared();
    return video && video->isInPlayerControlBand(global);
}

namespace {

class InputLockedQueue final : public platform::Queue {
public:
    explicit InputLockedQueue(platform::QueuePtr inner) : inner_(std::move(inner)) {}
    const std::string& label() const override { return inner_->label(); }
    void async(platform::Task task) override { inner_->async(locked(std::move(task))); }
    platform::CancelToken asyncAfter(double seconds, platform::Task task) override {
        return inner_->asyncAfter(seconds, locked(std::move(task)));
    }
    void sync(platform::Task task) override { inner_->sync(locked(std::move(task))); }
    bool isCurrent() const override { return inner_->isCurrent(); }
    double now() const override { return inner_->now(); }

private:
    static platform::Task locked(platform::Task task) {
        return [task = std::move(task)] {
            std::lock_guard lock(DisplayInputContext::inputLock());
            task();
        };
    }
    const platform::QueuePtr inner_;
};

}  // namespace

platform::QueuePtr inputLockedQueue(platform::QueuePtr inner) {
    return std::make_shared<InputLockedQueue>(std::move(inner));
}
