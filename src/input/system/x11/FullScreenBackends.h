#pragma once

#include <functional>
#include <memory>

#include "input/system/MacFullScreenGuard.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "platform/Runtime.h"

namespace fullscreen_backends {

struct Installed {
    std::shared_ptr<MacFullScreenGuard> guard;
    std::shared_ptr<MacVideoFullScreenMode> video;
};

// The full-screen guard and the video full-screen mode on the X display ($DISPLAY), each with
// the window layer on connections of its own, returned to the root. Without a display
// it says so in one log line and answers nothing (both stay absent, and nothing is guarded).
// `applier` is the streamed display's input applier the mode resets and reads the display of.
Installed install(platform::Runtime& runtime, std::shared_ptr<MacDisplayInputApplierSeam> applier,
                  std::shared_ptr<NowPlayingSeam> nowPlaying);

}  // namespace fullscreen_backends
