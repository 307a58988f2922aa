#include "seams/HubServices.h"

namespace {

struct IdlePointer final : PointerControllerSeam {
    void releaseAll() override {}
    void runTouchScrollSelfCheck() override {}
    void move(float, float) override {}
    void click(uint8_t, bool) override {}
    void doubleClick() override {}
    void tripleClick() override {}
    void scroll(float, float, bool, std::string_view, std::optional<double>, std::optional<double>,
                std::optional<double>) override {}
};
struct IdleGestures final : SystemGestureControllerSeam {
    void pinch(float, bool) override {}
    void rotate(bool) override {}
    void browserNavigate(bool) override {}
    void lookupDictionary() override {}
    void missionControl() override {}
    void appExpose() override {}
    void switchSpace(bool) override {}
};
struct IdleKeyboard final : KeyboardControllerSeam {
    void releaseAll() override {}
    void handle(uint16_t, bool) override {}
};
// begin() opens nothing, so isDragging() stays false after it and a caller never sees a drag that
// it would have to end.
struct IdleWindowDrag final : WindowDragControllerSeam {
    void end() override {}
    bool isDragging() const override { return false; }
    void begin() override {}
    void move(float, float) override {}
};
struct IdleSystemShortcuts final : SystemShortcutControllerSeam {
    void endVolumeHold() override {}
    void perform(SystemAction) override {}
    void press(uint16_t, uint64_t, std::string_view) override {}
    void setVolumeHold(bool) override {}
    void lockScreen(std::string_view) override {}
};
// Nothing, rather than a level of zero, tells the caller that there is no volume to report; set()
// answers the same, so a change never looks as if it took effect.
struct NoVolume final : SystemVolumeServiceSeam {
    std::optional<VolumeState> set(float) override { return std::nullopt; }
    std::optional<VolumeState> current() override { return std::nullopt; }
};
struct IdleInputSources final : InputSourceSwitcherSeam {
    void toggleChineseEnglish() override {}
    InputSourceInfo currentInputSourceInfo() override { return {}; }
};
struct SilentHaptics final : HapticPlayerSeam {
    void play(HapticStyle) override {}
};
// The frame callback is dropped, not stored: no frame ever arrives.
struct IdleSpectrumTap final : AudioSpectrumTapSeam {
    void stop() override {}
    void start(std::function<void(const AudioSpectrum&)>) override {}
};
struct IdleAudioForwarder final : MacAudioForwarderSeam {
    void peerBecameReachable() override {}
    void setMicWanted(bool) override {}
};
struct IdleDisplay final : MacDisplayServiceSeam {
    void handleHandshakeRequest(const std::optional<std::string>&) override {}
    void handleDisplayClosed() override {}
    void handleCaptureModeChange(DisplayWire::CaptureMode) override {}
    void applyMirrorFit(DisplayMirrorFit, std::string_view) override {}
};
struct IdleTransferStore final : MacTransferStoreSeam {
    bool takesTransfers() const override { return false; }
    void receive(const TransferPacket&, const platform::Bytes&, Side) override {}
    void handleSync(const TransferSyncPacket&, Side) override {}
};
struct IdleTouchBar final : TouchBarControllerSeam {
    void startBroadcast() override {}
    void stopBroadcast() override {}
    void handle(const TouchBarCommand&, std::function<void()> ran) override {
        // Reports completion although no command ran, so work chained on it still goes on. It runs
        // before handle() returns, and the test matters because calling an empty std::function
        // throws.
        if (ran) ran();
    }
    void iconPNGAsync(const std::string&, std::function<void(std::optional<platform::Bytes>)> completion) override {
        // Called on the caller's thread before this returns, so the caller must not hold a lock
        // that the completion takes. Unlike `ran` above, it isn't tested and must not be empty.
        completion(std::nullopt);
    }
    std::vector<std::string> focusModeLines() override { return {}; }
};
struct IdleClipboard final : MacClipboardHistorySeam {
    void start() override {}
    std::vector<std::string> previewItems() override { return {}; }
    void pasteItem(int) override {}
};
struct IdleShortcutsCenter final : ShortcutsCenterControllerSeam {
    void start() override {}
    void handle(const ShortcutsCenterEnvelope&) override {}
    std::string runGestureShortcut(std::string_view) override { return {}; }
};
struct IdleShortcutsWork final : ShortcutsWorkQueueSeam {
    void enqueueShortcutsWork(const ShortcutsCenterEnvelope&) override {}
};
struct EmptyAppLists final : AppListsSeam {
    std::vector<std::string> switchableAppList() override { return {}; }
    void activateApp(int) override {}
    void launchInstalledApp(int) override {}
    void openTouchBarApp(int) override {}
    // Both list calls answer at once with an empty list, inside the call despite their names; the
    // completion must not be empty.
    void installedAppListAsync(ListCompletion completion) override { completion({}); }
    void touchBarAppListAsync(ListCompletion completion) override { completion({}); }
};
struct IdleBootAutoLock final : BootAutoLockSeam {
    // The answer is false whichever setting is asked for.
    bool setEnabled(bool, std::string_view) override { return false; }
};
// Answers without asking the system, so permission counts as missing even where the process holds
// it.
struct UntrustedAccessibility final : AccessibilityPermissionSeam {
    bool isProcessTrusted() override { return false; }
};
// Refuses payloads and transfers on every transport. The inherited defaults agree: primaryProved()
// is false, so provenKey() gives nothing and primaryLinkHasProved() is false. handle() drops the
// message without calling its reply, so nobody may wait for one.
struct IdlePairing final : MacPairingCoordinatorSeam {
    void notePeerConnected(std::string_view) override {}
    void notePeerDisconnected() override {}
    void noteLinkReplaced(InboundTransport) override {}
    bool allowsPayload(InboundTransport) const override { return false; }
    bool allowsTransfer(InboundTransport) const override { return false; }
    void handle(const LumaroMessage&, InboundTransport, const MacSecondaryPeerSeam::DeviceInfo*, std::string,
                Reply) override {}
    std::optional<std::string> displayOwnerDeviceID() const override { return std::nullopt; }
};
struct IdleMultipeer final : MacMultipeerServerSeam {
    void start() override {}
    void stop() override {}
    void send(const platform::Bytes&, bool) override {}
    void disconnectPeers() override {}
    bool isPeerConnected() const override { return false; }
};
// Reports the slot as taken, so attach() turns away each connection and keeps no reference to it.
// The inherited evict() ends in the empty close(), and takeIn() returns false, leaving the session
// with its caller.
struct NoSecondSlot final : MacSecondaryPeerSeam {
    AttachOutcome attach(platform::StreamConnectionPtr, const std::string&) override { return AttachOutcome::occupied; }
    void close(const std::string&) override {}
    bool shouldReceive(const LumaroMessage&) const override { return false; }
    void send(const LumaroMessage&) override {}
    bool isReadyForTransfer() const override { return false; }
};
struct IdleControlDialer final : ControlTunnelDialerSeam {
    void setOnControl(Delivery) override {}
    void start() override {}
};
struct IdleBroadcasts final : StateBroadcastsSeam {
    void startCursorBroadcast() override {}
    void startInputSourceBroadcast() override {}
    void startVolumeBroadcast() override {}
    void startModifierBroadcast() override {}
    RememberedMacState& remembered() override { return remembered_; }
    RememberedMacState remembered_;
};
// Watches nothing but tracks its installation, so isInstalled() is true after install() and false
// again after remove().
struct IdleFrontmostApp final : FrontmostAppMonitorSeam {
    bool installed = false;
    bool isInstalled() const override { return installed; }
    void install() override { installed = true; }
    void remove() override { installed = false; }
    FrontmostAppInfo currentFrontmostAppInfo() override { return {}; }
};

// Idle can't be deduced from the argument, so callers name both types; it must derive from T for
// the pointer to convert.
template <class T, class Idle>
void fill(std::shared_ptr<T>& slot) {
    if (!slot) slot = std::make_shared<Idle>();
}

}  // namespace

std::shared_ptr<SystemGestureControllerSeam> idleGestures() { return std::make_shared<IdleGestures>(); }

HubServices HubServices::idle() { return HubServices{}.completed(); }

HubServices HubServices::completed() const {
    HubServices s = *this;
    fill<PointerControllerSeam, IdlePointer>(s.pointer);
    fill<SystemGestureControllerSeam, IdleGestures>(s.gestures);
    fill<KeyboardControllerSeam, IdleKeyboard>(s.keyboard);
    fill<WindowDragControllerSeam, IdleWindowDrag>(s.windowDrag);
    fill<SystemShortcutControllerSeam, IdleSystemShortcuts>(s.systemShortcuts);
    fill<SystemVolumeServiceSeam, NoVolume>(s.volume);
    fill<InputSourceSwitcherSeam, IdleInputSources>(s.inputSources);
    fill<HapticPlayerSeam, SilentHaptics>(s.haptics);
    fill<AudioSpectrumTapSeam, IdleSpectrumTap>(s.spectrumTap);
    fill<MacAudioForwarderSeam, IdleAudioForwarder>(s.audioForwarder);
    fill<MacDisplayServiceSeam, IdleDisplay>(s.display);
    fill<MacDisplayServiceSeam, IdleDisplay>(s.secondDisplay);
    fill<MacTransferStoreSeam, IdleTransferStore>(s.transferStore);
    fill<TouchBarControllerSeam, IdleTouchBar>(s.touchBar);
    fill<MacClipboardHistorySeam, IdleClipboard>(s.clipboard);
    fill<ShortcutsCenterControllerSeam, IdleShortcutsCenter>(s.shortcutsCenter);
    fill<ShortcutsWorkQueueSeam, IdleShortcutsWork>(s.shortcutsWork);
    fill<AppListsSeam, EmptyAppLists>(s.appLists);
    fill<BootAutoLockSeam, IdleBootAutoLock>(s.bootAutoLock);
    fill<AccessibilityPermissionSeam, UntrustedAccessibility>(s.accessibility);
    fill<MacPairingCoordinatorSeam, IdlePairing>(s.pairing);
    fill<MacMultipeerServerSeam, IdleMultipeer>(s.multipeer);
    fill<MacSecondaryPeerSeam, NoSecondSlot>(s.secondary);
    fill<ControlTunnelDialerSeam, IdleControlDialer>(s.controlDialer);
    fill<StateBroadcastsSeam, IdleBroadcasts>(s.broadcasts);
    fill<FrontmostAppMonitorSeam, IdleFrontmostApp>(s.frontmostApp);
    return s;
}
