#pragma once

#include <functional>
#include <memory>

#include "platform/Executor.h"
#include "seams/InputSeams.h"

class MacAppLists;
class MacPairingCoordinator;
class MacServerManager;
class MacTransferStore;
class MacTransferWindowState;
class MacWindowGrab;
class MenuBarController;
class TransferWindowController;
namespace platform {
struct Runtime;
}

// The transfer window's neighbours. The hub and the pairing are configured once the hub's
// services are assembled, after the window, so the window reaches them through the caller's
// getters when it asks; a null menu bar or window grab is one this run goes without.
struct TransferWindowNeighbours {
    platform::Runtime& runtime;
    platform::Executor& executor;
    std::shared_ptr<MacTransferStore> store;
    // The one the store was made with: the window sets it while shown.
    std::shared_ptr<MacTransferWindowState> windowState;
    std::function<MacServerManager&()> hub;
    std::function<MacPairingCoordinator&()> pairing;
    MenuBarController* menuBar;
    std::shared_ptr<MacWindowGrab> windowGrab;
    std::weak_ptr<MacAppLists> appLists;
};

// The transfer window in the running app: its controller on the Qt panel host, joined to the
// store, the hub, the pairing, the window list, the menu-bar panel and the app lists. Call once
// on the main thread after the application object exists; without a display the first show
// logs once and nothing opens. Answers the installed controller.
std::shared_ptr<TransferWindowController> installTransferWindow(TransferWindowNeighbours neighbours);

// The touch interpreter's way to the controller, which may be installed after it.
std::shared_ptr<TransferWindowControllerSeam> transferWindowTouchSeam();
