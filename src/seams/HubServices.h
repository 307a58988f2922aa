#pragma once

#include <memory>

#include "seams/HubAudioSeams.h"
#include "seams/HubDisplaySeams.h"
#include "seams/HubInputSeams.h"
#include "seams/HubLinkSeams.h"
#include "seams/HubShellSeams.h"
#include "seams/HubShortcutsSeams.h"
#include "seams/HubStripSeams.h"
#include "seams/HubTransferSeams.h"

// What the connection hub needs of the services around it, one header per owner group, so that
// a service implements its own interface without linking the hub. Each field has an idle
// stand-in beside it (HubServices.cpp), which does nothing and trusts nobody: a hub
// built with `idle()` runs and is tested alone, and `completed()` fills what the app left unset.

// The collaborators one hub works with.
struct HubServices {
    std::shared_ptr<PointerControllerSeam> pointer;
    std::shared_ptr<SystemGestureControllerSeam> gestures;
    std::shared_ptr<KeyboardControllerSeam> keyboard;
    std::shared_ptr<WindowDragControllerSeam> windowDrag;
    std::shared_ptr<SystemShortcutControllerSeam> systemShortcuts;
    std::shared_ptr<SystemVolumeServiceSeam> volume;
    std::shared_ptr<InputSourceSwitcherSeam> inputSources;
    std::shared_ptr<HapticPlayerSeam> haptics;
    std::shared_ptr<AudioSpectrumTapSeam> spectrumTap;
    std::shared_ptr<MacAudioForwarderSeam> audioForwarder;
    std::shared_ptr<MacDisplayServiceSeam> display;        // the primary slot's
    std::shared_ptr<MacDisplayServiceSeam> secondDisplay;  // the second slot's
    std::shared_ptr<MacTransferStoreSeam> transferStore;
    std::shared_ptr<TouchBarControllerSeam> touchBar;
    std::shared_ptr<MacClipboardHistorySeam> clipboard;
    std::shared_ptr<ShortcutsCenterControllerSeam> shortcutsCenter;
    std::shared_ptr<ShortcutsWorkQueueSeam> shortcutsWork;
    std::shared_ptr<AppListsSeam> appLists;
    std::shared_ptr<BootAutoLockSeam> bootAutoLock;
    std::shared_ptr<AccessibilityPermissionSeam> accessibility;
    std::shared_ptr<MacPairingCoordinatorSeam> pairing;
    std::shared_ptr<MacMultipeerServerSeam> multipeer;
    std::shared_ptr<MacSecondaryPeerSeam> secondary;
    std::shared_ptr<ControlTunnelDialerSeam> controlDialer;
    std::shared_ptr<StateBroadcastsSeam> broadcasts;
    std::shared_ptr<FrontmostAppMonitorSeam> frontmostApp;

    // Every service idle: nothing is released, started or injected, no tablet is trusted, no
    // second slot (a second tablet finds it occupied), no peer-to-peer peer, no USB tablet; the
    // list and icon requests are answered empty.
    static HubServices idle();
    // Fills whatever is still null with the idle stand-in.
    HubServices completed() const;
};
