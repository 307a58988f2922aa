#pragma once

#include <memory>

#include "input/pointer/InputSeams.h"
#include "platform/Executor.h"

class MacAppLists;

// The transfer window in the running app: its controller on the Qt panel host, joined to the
// store, the hub, the pairing, the window list, the menu-bar panel and the app lists. Call once
// on the main thread after the application object exists; without a display the first show
// logs once and nothing opens.
void installTransferWindow(platform::Executor& executor, std::weak_ptr<MacAppLists> appLists);

// The touch interpreter's way to the controller, which may be installed after it.
std::shared_ptr<TransferWindowControllerSeam> transferWindowTouchSeam();
