#pragma once

#include <functional>
#include <memory>

#include "input/system/MacFullScreenGuard.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "platform/Runtime.h"

namespace fullscreen_backends {

// What the mode asks of the streamed display's input applier; each may be empty.
struct StreamedDisplay {
    std::function<platform::Rect()> bounds;
    std::function<bool()> menuBarIsHidden;
    std::function<void()> resetVideoFullScreenGestures;
    std::function<void()> releaseLeftButtonIfDown;
    std::function<void()> parkPointerAtBottomCenter;
};

struct Installed {
    std::shared_ptr<MacFullScreenGuard> guard;
    std::shared_ptr<MacVideoFullScreenMode> video;
};

// The full-screen guard and the video full-screen mode on the X display ($DISPLAY), each with
// the window layer on connections of its own, made their shared instances. Without a display
// it says so in one log line and answers nothing (both stay absent, and nothing is guarded).
Installed install(platform::Runtime& runtime, StreamedDisplay display, std::shared_ptr<NowPlayingSeam> nowPlaying);

}  // namespace fullscreen_backends
