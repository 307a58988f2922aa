#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "platform/Base64.h"
#include "platform/StreamConnection.h"

// What the connection hub needs of the services around it, each shaped as its owner offers
// it. Until an owner lands, the hub runs with the idle stand-ins of `HubServices`, which do
// nothing and trust nobody.

// The pointer driver.
class PointerControllerSeam {
public:
    virtual ~PointerControllerSeam() = default;
    // Lets go of every button the tablet holds and ends scrolling and momentum.
    virtual void releaseAll() = 0;
    virtual void runTouchScrollSelfCheck() = 0;
};

class KeyboardControllerSeam {
public:
    virtual ~KeyboardControllerSeam() = default;
    // Every held key up, repeats stopped, modifiers cleared.
    virtual void releaseAll() = 0;
};

class WindowDragControllerSeam {
public:
    virtual ~WindowDragControllerSeam() = default;
    // Forgets a three-finger window drag; harmless when none is active.
    virtual void end() = 0;
};

class SystemShortcutControllerSeam {
public:
    virtual ~SystemShortcutControllerSeam() = default;
    // Ends a held volume key and its repeat; harmless when none is held.
    virtual void endVolumeHold() = 0;
};

class AudioSpectrumTapSeam {
public:
    virtual ~AudioSpectrumTapSeam() = default;
    virtual void stop() = 0;
};

class MacAudioForwarderSeam {
public:
    virtual ~MacAudioForwarderSeam() = default;
    // A control link to the tablet came up: announce the audio channel again.
    virtual void peerBecameReachable() = 0;
};

class TouchBarControllerSeam {
public:
    virtual ~TouchBarControllerSeam() = default;
    virtual void startBroadcast() = 0;
    // Ends the broadcast 20 s later unless a start comes first.
    virtual void stopBroadcast() = 0;
};

class MacClipboardHistorySeam {
public:
    virtual ~MacClipboardHistorySeam() = default;
    virtual void start() = 0;
};

class ShortcutsCenterControllerSeam {
public:
    virtual ~ShortcutsCenterControllerSeam() = default;
    // Loads its items and hotkeys; a second call does nothing.
    virtual void start() = 0;
};

// The pairing side of the primary tablet: told when some link to the tablet comes up or none
// is left, and asked whether the tablet of the current link has proved itself.
class MacPairingCoordinatorSeam {
public:
    virtual ~MacPairingCoordinatorSeam() = default;
    // Called on the main queue; `transport` is "Wi-Fi" or "蓝牙".
    virtual void notePeerConnected(std::string_view transport) = 0;
    virtual void notePeerDisconnected() = 0;
    // Read from any thread.
    virtual bool allowsPayload() const = 0;
};

// The peer-to-peer link.
class MacMultipeerServerSeam {
public:
    virtual ~MacMultipeerServerSeam() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Sends one encoded frame to the first connected peer; nothing without one.
    virtual void send(const platform::Bytes& frame, bool reliable) = 0;
    virtual void disconnectPeers() = 0;
    virtual bool isPeerConnected() const = 0;
};

// The slot of a second tablet beside the primary.
class MacSecondaryPeerSeam {
public:
    enum class AttachOutcome { attached, duplicateInFlight, occupied };

    // The tablet in the slot as its greeting describes it.
    struct DeviceInfo {
        std::string deviceID;
        std::string name;
        std::optional<std::string> model;
        std::string appVersion;
        std::string fingerprint;
        double connectedAt = 0;  // wall time, seconds since 1970
        bool operator==(const DeviceInfo&) const = default;
    };

    virtual ~MacSecondaryPeerSeam() = default;
    // Called on the main queue with a connection that is not started yet.
    virtual AttachOutcome attach(platform::StreamConnectionPtr connection,
                                 const std::string& address) = 0;
    virtual void close(const std::string& reason) = 0;
    // The slot's outbound filter: which of the hub's messages it mirrors.
    virtual bool shouldReceive(const LumaroMessage& message) const = 0;
    // Writes to a tablet that proved its identity; dropped otherwise.
    virtual void send(const LumaroMessage& message) = 0;
    // The slot's tablet proved its identity and is paired, so it may see the user's data.
    virtual bool isTrusted() const = 0;
};

// The dialer that opens the control tunnel to a tablet on the USB cable.
class ControlTunnelDialerSeam {
public:
    using Delivery = std::function<void(platform::StreamConnectionPtr)>;
    virtual ~ControlTunnelDialerSeam() = default;
    virtual void setOnControl(Delivery delivery) = 0;
    virtual void start() = 0;
};

// The four samplers that keep the tablet's picture of the Mac current; each start does
// nothing once its sampler runs.
class StateBroadcastsSeam {
public:
    virtual ~StateBroadcastsSeam() = default;
    virtual void startCursorBroadcast() = 0;
    virtual void startInputSourceBroadcast() = 0;
    virtual void startVolumeBroadcast() = 0;
    virtual void startModifierBroadcast() = 0;
};

// Reports which app is in front, with the office-document kind of WPS.
class FrontmostAppMonitorSeam {
public:
    virtual ~FrontmostAppMonitorSeam() = default;
    virtual bool isInstalled() const = 0;
    // Installs the app-activation observer and starts the document-kind polling.
    virtual void install() = 0;
    virtual void remove() = 0;
    virtual FrontmostAppInfo currentFrontmostAppInfo() = 0;
};

// The collaborators one hub works with.
struct HubServices {
    std::shared_ptr<PointerControllerSeam> pointer;
    std::shared_ptr<KeyboardControllerSeam> keyboard;
    std::shared_ptr<WindowDragControllerSeam> windowDrag;
    std::shared_ptr<SystemShortcutControllerSeam> systemShortcuts;
    std::shared_ptr<AudioSpectrumTapSeam> spectrumTap;
    std::shared_ptr<MacAudioForwarderSeam> audioForwarder;
    std::shared_ptr<TouchBarControllerSeam> touchBar;
    std::shared_ptr<MacClipboardHistorySeam> clipboard;
    std::shared_ptr<ShortcutsCenterControllerSeam> shortcutsCenter;
    std::shared_ptr<MacPairingCoordinatorSeam> pairing;
    std::shared_ptr<MacMultipeerServerSeam> multipeer;
    std::shared_ptr<MacSecondaryPeerSeam> secondary;
    std::shared_ptr<ControlTunnelDialerSeam> controlDialer;
    std::shared_ptr<StateBroadcastsSeam> broadcasts;
    std::shared_ptr<FrontmostAppMonitorSeam> frontmostApp;

    // Every service idle: nothing is released or started, no tablet is trusted, no second slot
    // (a second tablet finds it occupied), no peer-to-peer peer, no USB tablet.
    static HubServices idle();
    // Fills whatever is still null with the idle stand-in.
    HubServices completed() const;
};
