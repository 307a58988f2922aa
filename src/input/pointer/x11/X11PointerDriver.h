#pragma once

#include <functional>
#include <memory>
#include <string>

#include "input/pointer/PointerController.h"

// The pointer driver on an X display (`display` empty: $DISPLAY), with its own connections for
// posting, displays and the window tree. `isTrustedCached` empty trusts the display when it
// offers XTest. Without a display it says so in one log line and returns a driver that trusts
// nothing and posts nothing. `settings` (kept for the driver's life) holds the scroll keys and
// "lm.platform.scrollPixelsPerDetent", the pixels of one wheel click. `mediaGesture` gets every
// scroll first.
std::shared_ptr<PointerController> makeX11PointerDriver(
    platform::Executor& executor, const platform::Clock& clock, std::function<bool()> isTrustedCached,
    const std::string& display = {}, const platform::Settings* settings = nullptr,
    std::shared_ptr<MacMediaGestureSeam> mediaGesture = nullptr,
    std::shared_ptr<MacWindowGrabSeam> windowGrab = nullptr, std::shared_ptr<MacUserActivitySeam> activity = nullptr,
    std::shared_ptr<MacDisplayInputApplierSeam> displayInput = nullptr,
    std::shared_ptr<MacScrollAxisLock> axisLock = nullptr);

inline constexpr const char* kScrollPixelsPerDetentKey = "lm.platform.scrollPixelsPerDetent";
