#pragma once

#include <memory>

#include "display/session/MacDisplaySession.h"
#include "platform/Displays.h"
#include "platform/Runtime.h"
#include "seams/DisplayInputNeighbours.h"
#include "seams/StreamedInputSeams.h"

// The display streams' input and cursor on the X display: one input applier for the process
// (there is one cursor), the cursor image through XFixes with PNG through libpng, and the
// console's lock state from logind. Without a display the applier posts nothing and there is
// no cursor image.
struct DisplayInputBackend {
    std::shared_ptr<MacDisplayInputApplierSeam> applier;
    std::shared_ptr<platform::CursorImageSource> cursorImages;
    MacCursorShapeSampler::PngEncoder encodePng;
    std::shared_ptr<platform::ScreenLockState> screenLock;
};

// `videoFullScreen` and `side` are the full-screen mode and guard as the applier asks them;
// null leaves them idle. `windowGrab` moves and resizes windows under a finger; none leaves the
// applier's idle one. `touchDrag` is the touchscreen interpreter the applier ends a touch on and
// asks about scrolls and swallowed clicks; none leaves it idle. `scrolling` is the pointer's
// scroll path and the touchscreen scroll output, which the applier closes and stops.
DisplayInputBackend makeProcessDisplayInputBackend(
    platform::Runtime& runtime, std::shared_ptr<platform::Displays> displays,
    std::shared_ptr<MacVideoFullScreenModeSeam> videoFullScreen = nullptr,
    std::shared_ptr<DisplayInputSideSeam> side = nullptr, std::shared_ptr<MacWindowGrabSeam> windowGrab = nullptr,
    std::shared_ptr<MacTouchDragSeam> touchDrag = nullptr, std::shared_ptr<DisplayScrollingSeam> scrolling = nullptr);
