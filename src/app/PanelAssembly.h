#pragma once

#include <functional>
#include <memory>

#include "ui/panel/PanelServices.h"

class AccessibilityPermission;
class BootAutoLock;
class LaunchAtLogin;
class LocalNetworkPermission;
class MacAudioForwarder;
class MacDisplayService;
class MacPairingCoordinator;
class MacPrimaryDisplay;
class MacServerManager;
class MacTransferStore;
class MacUsbmuxDialer;
class MenuBarController;
class PanelModel;
class PermissionPanes;
class TransferWindowController;
class TrustStore;
namespace platform {
class Queue;
struct Runtime;
}  // namespace platform
namespace update {
class MacUpdateChecker;
}

// The menu-bar panel's neighbours: the app's real services behind the panel's seam.

// What the panel reaches. They are handed over when the panel first opens, which is after
// start-up made every one of them; a null one is a service this run goes without (no display,
// no virtual display), and the panel answers as it does without it.
struct PanelNeighbours {
    platform::Runtime& runtime;
    MacServerManager& hub;
    MacPairingCoordinator& pairing;
    TrustStore& trust;
    MacUsbmuxDialer& usb;
    AccessibilityPermission& accessibility;
    LocalNetworkPermission& localNetwork;
    LaunchAtLogin& launchAtLogin;
    PermissionPanes& panes;
    MacTransferStore& transfers;
    std::shared_ptr<MacDisplayService> display;
    std::shared_ptr<MacDisplayService> secondDisplay;
    std::shared_ptr<MacPrimaryDisplay> primaryDisplay;
    std::shared_ptr<MacAudioForwarder> audio;
    std::shared_ptr<TransferWindowController> transferWindow;
    std::shared_ptr<update::MacUpdateChecker> updates;
    std::shared_ptr<BootAutoLock> bootAutoLock;
    MenuBarController* menuBar;
    // The onboarding window is made on its first show, so the panel asks for it only then.
    std::function<void()> showOnboarding;
};

// The one set of services every panel content calls; the caller keeps it for the process.
std::unique_ptr<PanelServices> makePanelServices(PanelNeighbours neighbours);
// A fresh model for a new panel content, on the main queue.
std::shared_ptr<PanelModel> makePanelModel(PanelServices& services, platform::Queue& mainQueue);

// What the panel shows of the update checker and of the transfer store, as read now.
PanelServices::UpdateState panelUpdateState(update::MacUpdateChecker& checker);
PanelServices::TransferSummary panelTransferSummary(MacTransferStore& store);
