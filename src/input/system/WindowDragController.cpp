/*
 * Moves one window along with finger motion. A drag starts by choosing the front app's window and
 * noting its corner, each motion adds to a running sum and writes corner plus sum as the new
 * position, and the end forgets the window. Motion outside a started drag is ignored. One mutex
 * guards the shared state and stays held through the accessibility calls.
 */
#include "input/system/WindowDragController.h"

#include <algorithm>
#include <variant>

#include "input/system/AXSafe.h"

bool WindowDragController::isDragging() const {
    std::lock_guard lock(mutex_);
    return dragging_;
}

void WindowDragController::begin() {
    if (!env_.isProcessTrusted || !env_.isProcessTrusted()) return;
    std::lock_guard lock(mutex_);
    const auto front = env_.workspace.frontmostApplication();
    if (!front) return;
    auto& ax = env_.ax;
    const auto app = ax.applicationElement(front->pid);
    auto window = AXSafe::element(ax, app, "AXFocusedWindow");
    if (!window) {
        const auto windows = AXSafe::raw(ax, app, "AXWindows");
        const auto* list = windows ? std::get_if<std::vector<platform::AccessibleElement>>(&*windows) : nullptr;
        if (list == nullptr || list->empty()) return;
        window = list->front();
    }
    const auto position = AXSafe::value(ax, *window, "AXPosition");
    const auto* point = position ? std::get_if<platform::Point>(&*position) : nullptr;
    if (point == nullptr) return;
    // The fields change from here on, after both the window and its position are known, so an
    // earlier return leaves them as they were.
    window_ = *window;
    origin_ = *point;
    accumulated_ = {};
    dragging_ = true;
    const auto pid = ax.pid(app);
    if (pid.error == platform::ax_error::success) {
        if (auto running = ax.applicationForPid(pid.pid)) (void)ax.activate(*running, false);
    }
    (void)ax.performAction(*window, "AXRaise");
}

void WindowDragController::move(float dx, float dy) {
    std::lock_guard lock(mutex_);
    if (!dragging_ || !window_) return;
    const auto tuning = env_.pointerTuning ? env_.pointerTuning() : PointerTuning{};
    auto [ax, ay] = env_.accelerate ? env_.accelerate(dx, dy, tuning.accelerationEnabled) : std::pair{dx, dy};
    // The sum is not clamped: with a start of 100 and a sum of -150 the window rests at 0, and a
    // step of +30 back leaves it there, since 100 - 120 is still below 0.
    accumulated_.x += static_cast<double>(ax) * static_cast<double>(tuning.sensitivity);
    accumulated_.y += static_cast<double>(ay) * static_cast<double>(tuning.sensitivity);
    // Only the main display's size counts, not its origin: the corner stays within that area
    // even for a window on another display.
    const auto display = env_.windows.mainDisplayBounds();
    // The upper bound is raised to at least 0 because std::clamp is undefined when its bounds are
    // reversed.
    const platform::Point target{std::clamp(origin_.x + accumulated_.x, 0.0, std::max(0.0, display.width)),
                                 std::clamp(origin_.y + accumulated_.y, 0.0, std::max(0.0, display.height))};
    (void)env_.ax.setAttribute(*window_, "AXPosition", platform::AttributeValue{target});
}

void WindowDragController::end() {
    std::lock_guard lock(mutex_);
    dragging_ = false;
    window_.reset();
    accumulated_ = {};
}
