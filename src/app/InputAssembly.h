#pragma once

#include <memory>

#include "app/AssemblySupport.h"
#include "app/LateBoundApplier.h"
#include "input/gestures/SystemGestureController.h"
#include "input/pointer/MacTouchDrag.h"
#include "input/pointer/PointerController.h"
#include "input/system/KeyboardController.h"
#include "input/system/MacFullScreenGuard.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "input/system/MacWindowGrab.h"
#include "input/system/SystemShortcutController.h"
#include "input/system/SystemVolume.h"
#include "input/system/WindowTiler.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "seams/DisplayInputNeighbours.h"
#include "seams/HubServices.h"
#include "seams/SessionNeighbours.h"

namespace assembly {

// The input area on the X display: the video full-screen mode and the full-screen guard, the
// window grab, the pointer driver, the pinch and system gestures, the keyboard and its display wake, the system actions
// and volume, the touchscreen interpreter with its scroll output and own-panel scrolling, the media gestures and
// router, and the state broadcasts. It fills those hub services and hands the display area what the streamed display's
// sessions and applier meet.
struct InputArea {
    std::shared_ptr<MacWindowGrab> windowGrab;  // none without a display
    // The streamed display's input applier as the grab, the pointer, the interpreter and the
    // video mode reach it; the display area attaches the applier once it exists.
    std::shared_ptr<LateBoundApplier> applier;
    // The video full-screen mode with the full-screen guard; none without a display.
    std::shared_ptr<MacVideoFullScreenMode> video;
    // For the applier: the pointer's scroll path and the touchscreen scroll output.
    std::shared_ptr<DisplayScrollingSeam> scrolling;
    // For the sessions: two-finger scrolls, volume and seek steps.
    std::shared_ptr<MacMediaRouterSeam> media;
    // The touchscreen interpreter, which the sessions and the applier hand one-finger touches.
    std::shared_ptr<MacTouchDrag> touchDrag;
    // The system gesture controller (the clipboard history pastes by its chord); none without a
    // display.
    std::shared_ptr<SystemGestureController> gestures;
    // The full-screen guard (the applier's zoom tap); none without a display.
    std::shared_ptr<MacFullScreenGuard> guard;
    std::shared_ptr<KeyboardController> keyboard;  // none without a display
    // The volume service on the default sink, the system shortcuts (none without a display),
    // the window tiler and the exposé keys (none without a display), for the strip and the
    // shortcuts centre.
    std::shared_ptr<SystemVolumeService> volume;
    std::shared_ptr<SystemShortcutController> systemShortcuts;
    std::shared_ptr<WindowTiler> tiler;
    std::shared_ptr<WindowExposeService> expose;
};

// The hub is made after this area; its pieces reach it through `hub` once it runs.
InputArea assembleInput(platform::Runtime& runtime, platform::AsioExecutor& executor, HubServices& services,
                        std::shared_ptr<const LateHub> hub);

}  // namespace assembly
