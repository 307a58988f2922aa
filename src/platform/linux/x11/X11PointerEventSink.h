#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/PointerEvents.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/XApi.h"

namespace platform::x11 {

// Posts mouse events through XTest on a connection of its own. X keeps the held buttons
// itself, so a drag is a plain motion, and it has no click state: clients count clicks by
// their timing, which the callers' sequences already have.
class X11PointerEventSink final : public PointerEventSink {
public:
    // Null when no server answers; `reason` says why.
    static std::shared_ptr<X11PointerEventSink> open(std::shared_ptr<X11Displays> displays,
                                                     const std::string& name = {}, std::string* reason = nullptr,
                                                     XApi& api = realXApi());

    bool post(const MouseEvent& event) override;
    // X has one event stream: the lock screen gets what it has grabbed.
    bool postToProcess(const MouseEvent& event, int pid) override;
    // X has no pixel scrolling that can be injected: every X client reads wheel buttons. The
    // exact pixels of each axis add up and one click goes out per detent; the fraction stays
    // for the next event of the same gesture, so slow scrolls still advance. A gesture's end
    // rounds a remainder of half a detent or more to one click; phases have no X form.
    bool postScroll(const ScrollEvent& event) override;
    std::optional<Point> cursorLocation() override;
    uint64_t modifierFlags() override;
    bool warpCursor(Point global) override;

    // Pixels per wheel click; values that are not finite or lie outside 1…1000 give the 50 of a
    // typical toolkit's wheel step.
    void setPixelsPerDetent(double pixels);
    static constexpr double kDefaultPixelsPerDetent = 50;

    // The X wheel button: vertical > 0 → 4, < 0 → 5; horizontal > 0 → 6, < 0 → 7.
    static unsigned int wheelButton(bool vertical, bool positive);

    // XTest is there to post through; without it nothing can be injected.
    bool hasXTest() const { return hasXTest_; }

    // The X button of a mouse event's button number: 0 left → 1, 1 right → 3, 2 other → 2.
    static unsigned int xButton(int button);

private:
    X11PointerEventSink(std::shared_ptr<X11Displays> displays, std::unique_ptr<XConnection> connection, XApi& api);

    std::shared_ptr<X11Displays> displays_;
    std::unique_ptr<XConnection> connection_;
    XApi& api_;
    XId root_;
    bool hasXTest_;
    bool clickLocked(unsigned int button, int64_t count);

    std::mutex mutex_;
    double pixelsPerDetent_ = kDefaultPixelsPerDetent;
    double remainderVertical_ = 0;
    double remainderHorizontal_ = 0;
};

}  // namespace platform::x11
