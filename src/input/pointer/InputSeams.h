#pragma once

#include "platform/Geometry.h"

// What the pointer driver asks of the window-control side, which lands later.
class MacWindowGrabSeam {
public:
    virtual ~MacWindowGrabSeam() = default;
    // True when one of this app's own windows lies under the global point.
    virtual bool isOwnWindow(platform::Point global) = 0;
};

// Until the window control lands the app shows no window of its own on the desktop.
class NoOwnWindows final : public MacWindowGrabSeam {
public:
    bool isOwnWindow(platform::Point) override { return false; }
};
