#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "display/settings/DisplayMirrorFit.h"
#include "seams/RememberedMacState.h"
#include "platform/Base64.h"
#include "platform/StreamConnection.h"

// What the connection hub needs of the services around it, each shaped as its owner offers
// it. Until an owner lands, the hub runs with the idle stand-ins of `HubServices`, which do
// nothing and trust nobody. The controllers are called on the thread the dispatcher runs on
// (a link's queue) unless a method says otherwise; each does its own locking or queue hand-off.

// The kind of link an inbound message came by.
enum class InboundTransport { tcp, multipeer, usb };

// The pointer driver.
class PointerControllerSeam {
public:
    virtual ~PointerControllerSeam() = default;
    // Lets go of every button the tablet holds and ends scrolling and momentum.
    virtual void releaseAll() = 0;
    virtual void runTouchScrollSelfCheck() = 0;
    // A relative move in points, plays out on the driver's own timer.
    virtual void move(float dx, float dy) = 0;
    // 1 the right button, 2 the third, any other number the left one.
    virtual void click(uint8_t button, bool isDown) = 0;
    virtual void doubleClick() = 0;
    virtual void tripleClick() = 0;
    virtual void scroll(float dx, float dy, bool skipAxisLock, std::string_view sourceTag,
                        std::optional<double> arrivalAt, std::optional<double> sampleDt,
                        std::optional<double> batchGap) = 0;
};

// Pinch zoom and the system gestures.
class SystemGestureControllerSeam {
public:
    virtual ~SystemGestureControllerSeam() = default;
    virtual void pinch(float delta, bool momentum) = 0;
    virtual void rotate(bool clockwise) = 0;
    virtual void browserNavigate(bool forward) = 0;
    virtual void lookupDictionary() = 0;
    virtual void missionControl() = 0;
    virtual void appExpose() = 0;
    virtual void switchSpace(bool forward) = 0;
};

class KeyboardControllerSeam {
public:
    virtual ~KeyboardControllerSeam() = default;
    // Every held key up, repeats stopped, modifiers cleared.
    virtual void releaseAll() = 0;
    // Queues one key transition (a USB HID usage) on the keyboard's own queue.
    virtual void handle(uint16_t hidUsage, bool isKeyDown) = 0;
};

class WindowDragControllerSeam {
public:
    virtual ~WindowDragControllerSeam() = default;
    // Forgets a three-finger window drag; harmless when none is active.
    virtual void end() = 0;
    virtual bool isDragging() const = 0;
    // Grabs the window under the pointer (or the focused one) and raises it.
    virtual void begin() = 0;
    virtual void move(float dx, float dy) = 0;
};

class SystemShortcutControllerSeam {
public:
    virtual ~SystemShortcutControllerSeam() = default;
    // Ends a held volume key and its repeat; harmless when none is held.
    virtual void endVolumeHold() = 0;
    virtual void perform(SystemAction action) = 0;
    // `flags` are the platform's event-flag bits; `label` names the shortcut in its log line.
    virtual void press(uint16_t keyCode, uint64_t flags, std::string_view label) = 0;
    // Queues the start or end of a held volume change.
    virtual void setVolumeHold(bool holding) = 0;
    // Locks the screen at once; logs its own outcome with `reason`.
    virtual void lockScreen(std::string_view reason) = 0;
};

// The volume of the default output device.
class SystemVolumeServiceSeam {
public:
    virtual ~SystemVolumeServiceSeam() = default;
    // The level and mute state in force afterwards; nothing without a software volume.
    virtual std::optional<VolumeState> set(float volume) = 0;
    virtual std::optional<VolumeState> current() = 0;
};

class InputSourceSwitcherSeam {
public:
    virtual ~InputSourceSwitcherSeam() = default;
    // Switches between the enabled Chinese and English keyboard sources.
    virtual void toggleChineseEnglish() = 0;
    virtual InputSourceInfo currentInputSourceInfo() = 0;
};

// Plays the system beep for a haptic the tablet asks for.
class HapticPlayerSeam {
public:
    virtual ~HapticPlayerSeam() = default;
    virtual void play(HapticStyle style) = 0;
};

class AudioSpectrumTapSeam {
public:
    virtual ~AudioSpectrumTapSeam() = default;
    virtual void stop() = 0;
    // Replaces the frame callback and starts the analysis; frames arrive on the tap's queue.
    virtual void start(std::function<void(const AudioSpectrum&)> onFrame) = 0;
};

class MacAudioForwarderSeam {
public:
    virtual ~MacAudioForwarderSeam() = default;
    // A control link to the tablet came up: announce the audio channel again.
    virtual void peerBecameReachable() = 0;
    // Whether the tablet offers its microphone to the Mac.
    virtual void setMicWanted(bool wanted) = 0;
};

// The display service of one tablet slot.
class MacDisplayServiceSeam {
public:
    virtual ~MacDisplayServiceSeam() = default;
    // Answers a request for the display; `ownerDeviceID` names the session's tablet.
    virtual void handleHandshakeRequest(const std::optional<std::string>& ownerDeviceID) = 0;
    virtual void handleDisplayClosed() = 0;
    virtual void handleCaptureModeChange(DisplayWire::CaptureMode mode) = 0;
    virtual void applyMirrorFit(DisplayMirrorFit fit, std::string_view source) = 0;
};

// Files, texts and their history, both ways.
class MacTransferStoreSeam {
public:
    enum class Side { primary, secondary };
    virtual ~MacTransferStoreSeam() = default;
    // Processes one transfer message on the store's own queue.
    virtual void receive(const TransferPacket& packet, const platform::Bytes& body, Side from) = 0;
    virtual void handleSync(const TransferSyncPacket& packet, Side from) = 0;
};

class TouchBarControllerSeam {
public:
    virtual ~TouchBarControllerSeam() = default;
    virtual void startBroadcast() = 0;
    // Ends the broadcast 20 s later unless a start comes first.
    virtual void stopBroadcast() = 0;
    virtual void handle(const TouchBarCommand& command) = 0;
    // Renders the app's icon on the controller's queue; nothing when it has none.
    virtual void iconPNGAsync(const std::string& bundleID,
                              std::function<void(std::optional<platform::Bytes>)> completion) = 0;
    // Slow: called off the link's queue.
    virtual std::vector<std::string> focusModeLines() = 0;
};

class MacClipboardHistorySeam {
public:
    virtual ~MacClipboardHistorySeam() = default;
    virtual void start() = 0;
    // The recent texts as the tablet's list shows them.
    virtual std::vector<std::string> previewItems() = 0;
    // Queues the paste; an index outside the history is logged and ignored.
    virtual void pasteItem(int index) = 0;
};

class ShortcutsCenterControllerSeam {
public:
    virtual ~ShortcutsCenterControllerSeam() = default;
    // Loads its items and hotkeys; a second call does nothing.
    virtual void start() = 0;
    // Serves one envelope on the caller's queue; answers go out on their own.
    virtual void handle(const ShortcutsCenterEnvelope& envelope) = 0;
    // Runs an item by ID, else a system shortcut by name; gives the result text.
    virtual std::string runGestureShortcut(std::string_view idOrName) = 0;
};

// The hub's queue for the slow shortcuts-centre operations.
class ShortcutsWorkQueueSeam {
public:
    virtual ~ShortcutsWorkQueueSeam() = default;
    virtual void enqueueShortcutsWork(const ShortcutsCenterEnvelope& envelope) = 0;
};

// The hub's app lists and app actions.
class AppListsSeam {
public:
    using ListCompletion = std::function<void(std::vector<std::string>)>;
    virtual ~AppListsSeam() = default;
    virtual std::vector<std::string> switchableAppList() = 0;
    virtual void activateApp(int index) = 0;
    virtual void launchInstalledApp(int index) = 0;
    virtual void openTouchBarApp(int index) = 0;
    // The completions run wherever the lists are ready.
    virtual void installedAppListAsync(ListCompletion completion) = 0;
    virtual void touchBarAppListAsync(ListCompletion completion) = 0;
};

class BootAutoLockSeam {
public:
    virtual ~BootAutoLockSeam() = default;
    // Stores the switch; true when it changed.
    virtual bool setEnabled(bool enabled, std::string_view source) = 0;
};

class AccessibilityPermissionSeam {
public:
    virtual ~AccessibilityPermissionSeam() = default;
    // Asked of the system on each call.
    virtual bool isProcessTrusted() = 0;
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
    // The slot's outbound filter: which of the hub's messages it mirrors. It never admits
    // `transfer` or `transferSync`: the transfer store hands those to the slot itself, and each
    // must reach the second tablet once.
    virtual bool shouldReceive(const LumaroMessage& message) const = 0;
    // Writes to a tablet that proved its identity; dropped otherwise.
    virtual void send(const LumaroMessage& message) = 0;
    // The slot has a connection whose tablet proved its identity on it and is paired, so it
    // may send transfers and see the user's data.
    virtual bool isReadyForTransfer() const = 0;
    // The address the slot's tablet connects from, empty without one; whether that tablet
    // proved its identity on the slot's connection, and whether it is paired. The display
    // service of the slot admits display connections from that address only while both hold.
    virtual std::string address() const { return {}; }
    virtual bool isVerified() const { return false; }
    virtual bool isTrusted() const { return false; }
};

// The pairing side of the primary tablet: told when some link to the tablet comes up or none
// is left, handed the greeting and pairing messages, and asked whether the tablet proved itself
// on the link a message came by.
class MacPairingCoordinatorSeam {
public:
    using Reply = std::function<void(const LumaroMessage&)>;
    virtual ~MacPairingCoordinatorSeam() = default;
    // Called on the main queue; `transport` is "Wi-Fi" or "蓝牙".
    virtual void notePeerConnected(std::string_view transport) = 0;
    virtual void notePeerDisconnected() = 0;
    // Main queue, before the new connection delivers anything: a new USB tunnel or
    // peer-to-peer peer took the place of `via`, and starts unproven.
    virtual void noteLinkReplaced(InboundTransport via) = 0;
    // Read from any thread.
    virtual bool allowsPayload(InboundTransport via) const = 0;
    virtual bool allowsTransfer(InboundTransport via) const = 0;
    // Main queue. `secondary` is the second slot's tablet for what it passed on, else null.
    virtual void handle(const LumaroMessage& message, InboundTransport via,
                        const MacSecondaryPeerSeam::DeviceInfo* secondary, Reply reply) = 0;
    // The device ID that owns a display session of the primary tablet: the card of the
    // coordinator's phase, when it has one. Read from any thread.
    virtual std::optional<std::string> displayOwnerDeviceID() const = 0;
    // The primary tablet's device ID and its key's fingerprint, when the coordinator knows that
    // tablet. Main queue.
    virtual std::optional<std::string> currentDeviceID() const { return std::nullopt; }
    virtual std::optional<std::string> currentFingerprint() const { return std::nullopt; }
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
    // A control link came up: forget what was sent, so its tablet gets current values.
    virtual void noteLinkCameUp() { remembered().forget(); }
    // Shared with the dispatcher, which answers volume and input-source requests itself.
    virtual RememberedMacState& remembered() = 0;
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
