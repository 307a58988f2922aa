#pragma once

#include <memory>

#include "app/AssemblySupport.h"
#include "app/InputAssembly.h"
#include "display/session/linux/LinuxStreamBackends.h"
#include "platform/DisplayReconfiguration.h"
#include "platform/Displays.h"
#include "platform/Runtime.h"
#include "platform/Subscription.h"
#include "seams/HubServices.h"

class MacDisplayService;
class MacPrimaryDisplay;
class MenuBarController;
class MacUsbmuxDialer;

namespace assembly {

// What the display area made and keeps for the life of the app: the sessions' display list
// (null without a display), the reconfiguration callback every session shares and its backend,
// the desktop's change watch, the streaming backends and the display services of both slots.
struct DisplayArea {
    std::shared_ptr<platform::Displays> displays;
    std::unique_ptr<platform::DisplayReconfiguration> reconfigurationBackend;
    std::unique_ptr<platform::DisplayReconfigurationRegistry> reconfiguration;
    platform::Subscription desktopChanges;
    LinuxStreamBackends streaming;
    // What makes a tablet's display the main one and gives the arrangement back; none without
    // RandR outputs.
    std::shared_ptr<MacPrimaryDisplay> primaryDisplay;
    std::shared_ptr<MacDisplayService> display;
    std::shared_ptr<MacDisplayService> secondDisplay;
};

// The display area on the X display: the screen-capture permission, the pseudo full screen
// and video full-screen mode, the streamed display's input applier, the streaming sessions
// (FFmpeg encoder, the mirror and virtual captures, the cursor channel) and each slot's RandR
// virtual display, behind the display services of both slots. The sessions and the applier
// meet the input area's window grab, touchscreen interpreter, scroll path, media router and
// gestures (`services.gestures`), the display wake and the status item. Fills the hub's two
// display services, which dial the cable through `usb`. The sessions reach the hub through `hub` and the status item
// through `menuBar`.
DisplayArea assembleDisplay(platform::Runtime& runtime, HubServices& services, const InputArea& input,
                            std::shared_ptr<LateHub> hub, MacUsbmuxDialer& usb,
                            std::shared_ptr<MenuBarController> menuBar);

}  // namespace assembly
