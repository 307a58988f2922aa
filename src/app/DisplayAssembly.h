#pragma once

#include "app/InputAssembly.h"
#include "platform/Runtime.h"
#include "seams/HubServices.h"

namespace assembly {

// The display area on the X display: the screen-capture permission, the pseudo full screen
// and video full-screen mode, the streamed display's input applier, the streaming sessions
// (FFmpeg encoder, the mirror and virtual captures, the cursor channel) and each slot's RandR
// virtual display, behind the display services of both slots. The sessions and the applier
// meet the input area's window grab, touchscreen interpreter, scroll path, media router and
// gestures (`services.gestures`), the display wake and the status item. Fills the hub's two
// display services.
void assembleDisplay(platform::Runtime& runtime, HubServices& services, const InputArea& input);

}  // namespace assembly
