#pragma once

#include <memory>
#include <string>

#include "platform/Geometry.h"
#include "platform/PointerEvents.h"

// What the display input applier hands on to its neighbours in other areas, each with an idle
// stand-in for an applier built without them; tests record the calls.

// The pointer controller's scroll gestures and the touchscreen's scroll output.
class DisplayScrollingSeam {
public:
    virtual ~DisplayScrollingSeam() = default;
    virtual bool hasOpenScrollGesture() { return false; }
    virtual void closeOpenGesturesBeforeCursorEscape() {}
    // The pointer controller's last scroll frame is less than 0.12 s old.
    virtual bool isPointerScrollingNow() { return false; }
    virtual void abortTouchScrollSessionForEdgeEscape() {}
    virtual void releaseAll() {}
    virtual void cancelMomentum(bool /*closeRealGesture*/) {}
    // The touchscreen scroll output and its momentum.
    virtual void stopTouchScroll() {}
};

// The lock-screen router: posts one mouse event by the route the lock state calls for and
// answers "lock" or "hid".
class MouseRouteSeam {
public:
    virtual ~MouseRouteSeam() = default;
    virtual std::string postMouse(const platform::MouseEvent& event) = 0;
};

// Until the lock-screen router is given, events go straight to the backend's HID tap.
class DirectMouseRoute final : public MouseRouteSeam {
public:
    explicit DirectMouseRoute(std::shared_ptr<platform::PointerEventSink> sink) : sink_(std::move(sink)) {}
    std::string postMouse(const platform::MouseEvent& event) override {
        if (sink_) sink_->post(event);
        return "hid";
    }

private:
    std::shared_ptr<platform::PointerEventSink> sink_;
};

// The menu bar's own status item, the full-screen guard's green-button tap and the user
// activity notes of the recovery work.
class DisplayInputSideSeam {
public:
    virtual ~DisplayInputSideSeam() = default;
    virtual void togglePanelFromRemoteClick(platform::Point /*global*/) {}
    // True when the guard takes the tap over.
    virtual bool handleZoomTap(platform::Point /*global*/) { return false; }
    virtual void noteRemoteInput() {}
    virtual void noteInput() {}
    virtual void noteClick() {}
};
