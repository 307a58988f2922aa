#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Geometry.h"
#include "ui/onboarding/OnboardingViewModel.h"

// The onboarding window as the controller drives it. Sizes are content sizes in points; a
// frame's origin is its top-left corner on the desktop. The real host is a Qt window; tests
// record the calls.
class OnboardingWindowHost {
public:
    struct Content {
        OnboardingPage page;
        std::function<void(OnboardingItem)> pressCard;
        std::function<void()> restart;
        std::function<void()> close;
    };

    virtual ~OnboardingWindowHost() = default;

    // Builds the window around the content, hidden, at the origin; called once.
    virtual void make(Content content) = 0;
    // The model changed: show this page instead.
    virtual void update(const OnboardingPage& page) = 0;
    // The content's height when laid out at `width`; 0 while there is none.
    virtual double fittingHeight(double width) = 0;
    virtual void setContentSize(platform::Size size) = 0;
    virtual platform::Rect frame() const = 0;
    virtual void setOrigin(platform::Point origin) = 0;
    // The main screen's visible frame; nothing without a screen.
    virtual std::optional<platform::Rect> visibleFrame() const = 0;
    virtual void makeKeyAndOrderFront() = 0;
    // Hides the window; it stays for the next show.
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    virtual void activateApplication() = 0;
    // The window's picture as PNG bytes; nothing when it cannot be taken.
    virtual std::optional<std::string> snapshotPng() = 0;
};
