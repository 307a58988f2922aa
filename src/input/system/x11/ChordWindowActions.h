#pragma once

#include "input/gestures/GestureChords.h"
#include "platform/Executor.h"

namespace chord_window_actions {

// The desktop's hide and minimise behind ⌘H and ⌘M, shared by every chord sink of the
// process: the front app's windows iconified on a workspace connection of its own, the front
// window minimised by the window tiler once it exists. Each runs on a global queue, since it may
// wait for the window manager. Null without an X display. Lives as long as the process.
ChordWindowActions* shared(platform::Executor& executor);

}  // namespace chord_window_actions
