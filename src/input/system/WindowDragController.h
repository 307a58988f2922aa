#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Geometry.h"
#include "platform/WindowAccessibility.h"
#include "platform/Workspace.h"
#include "seams/HubInputSeams.h"

// Three fingers move the front window instead of the pointer: the finger motion goes through
// the pointer's acceleration curve and sensitivity and is summed onto the window's position at
// the start of the drag, its top-left corner kept within the main display's size.
class WindowDragController final : public WindowDragControllerSeam {
public:
    struct PointerTuning {
        bool accelerationEnabled = true;
        float sensitivity = 1.0f;
    };
    struct Environment {
        platform::WindowAccessibility& ax;
        platform::Workspace& workspace;
        platform::WindowList& windows;
        // The uncached accessibility trust check.
        std::function<bool()> isProcessTrusted;
        // The pointer's current settings and its acceleration curve.
        std::function<PointerTuning()> pointerTuning;
        std::function<std::pair<float, float>(float dx, float dy, bool enabled)> accelerate;
    };

    explicit WindowDragController(Environment environment) : env_(std::move(environment)) {}

    bool isDragging() const override;
    void begin() override;
    void move(float dx, float dy) override;
    void end() override;

private:
    Environment env_;
    mutable std::mutex mutex_;
    bool dragging_ = false;
    std::optional<platform::AccessibleElement> window_;
    platform::Point origin_;
    platform::Point accumulated_;
};
