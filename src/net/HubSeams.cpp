#include "net/HubSeams.h"

namespace {

struct IdlePointer final : PointerControllerSeam {
    void releaseAll() override {}
    void runTouchScrollSelfCheck() override {}
};
struct IdleKeyboard final : KeyboardControllerSeam {
    void releaseAll() override {}
};
struct IdleWindowDrag final : WindowDragControllerSeam {
    void end() override {}
};
struct IdleSystemShortcuts final : SystemShortcutControllerSeam {
    void endVolumeHold() override {}
};
struct IdleSpectrumTap final : AudioSpectrumTapSeam {
    void stop() override {}
};
struct IdleAudioForwarder final : MacAudioForwarderSeam {
    void peerBecameReachable() override {}
};
struct IdleTouchBar final : TouchBarControllerSeam {
    void startBroadcast() override {}
    void stopBroadcast() override {}
};
struct IdleClipboard final : MacClipboardHistorySeam {
    void start() override {}
};
struct IdleShortcutsCenter final : ShortcutsCenterControllerSeam {
    void start() override {}
};
struct IdlePairing final : MacPairingCoordinatorSeam {
    void notePeerConnected(std::string_view) override {}
    void notePeerDisconnected() override {}
    bool allowsPayload() const override { return false; }
};
struct IdleMultipeer final : MacMultipeerServerSeam {
    void start() override {}
    void stop() override {}
    void send(const platform::Bytes&, bool) override {}
    void disconnectPeers() override {}
    bool isPeerConnected() const override { return false; }
};
// Answers `occupied` rather than `attached`, so a caller never believes that a second tablet was
// taken on. `shouldReceive` refuses every message, in line with `send` dropping whatever it is
// given.
struct NoSecondSlot final : MacSecondaryPeerSeam {
    AttachOutcome attach(platform::StreamConnectionPtr, const std::string&) override {
        return AttachOutcome::occupied;
    }
    void close(const std::string&) override {}
    bool shouldReceive(const LumaroMessage&) const override { return false; }
    void send(const LumaroMessage&) override {}
    bool isTrusted() const override { return false; }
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
};
struct IdleFrontmostApp final : FrontmostAppMonitorSeam {
    bool installed = false;
    bool isInstalled() const override { return installed; }
    void install() override { installed = true; }
    void remove() override { installed = false; }
    FrontmostAppInfo currentFrontmostAppInfo() override { return {}; }
};

// `Idle` appears in no parameter, so it cannot be deduced and callers spell out both types. It
// must derive from `T` for the new pointer to convert.
template <class T, class Idle>
void fill(std::shared_ptr<T>& slot) {
    if (!slot) slot = std::make_shared<Idle>();
}

}  // namespace

HubServices HubServices::idle() {
    return HubServices{}.completed();
}

HubServices HubServices::completed() const {
    // Works on a copy, leaving the receiver's null slots null. The copy shares the services
    // already set: with `pointer` set and `keyboard` null, the result holds the same pointer
    // object and a new `IdleKeyboard`.
    HubServices s = *this;
    fill<PointerControllerSeam, IdlePointer>(s.pointer);
    fill<KeyboardControllerSeam, IdleKeyboard>(s.keyboard);
    fill<WindowDragControllerSeam, IdleWindowDrag>(s.windowDrag);
    fill<SystemShortcutControllerSeam, IdleSystemShortcuts>(s.systemShortcuts);
    fill<AudioSpectrumTapSeam, IdleSpectrumTap>(s.spectrumTap);
    fill<MacAudioForwarderSeam, IdleAudioForwarder>(s.audioForwarder);
    fill<TouchBarControllerSeam, IdleTouchBar>(s.touchBar);
    fill<MacClipboardHistorySeam, IdleClipboard>(s.clipboard);
    fill<ShortcutsCenterControllerSeam, IdleShortcutsCenter>(s.shortcutsCenter);
    fill<MacPairingCoordinatorSeam, IdlePairing>(s.pairing);
    fill<MacMultipeerServerSeam, IdleMultipeer>(s.multipeer);
    fill<MacSecondaryPeerSeam, NoSecondSlot>(s.secondary);
    fill<ControlTunnelDialerSeam, IdleControlDialer>(s.controlDialer);
    fill<StateBroadcastsSeam, IdleBroadcasts>(s.broadcasts);
    fill<FrontmostAppMonitorSeam, IdleFrontmostApp>(s.frontmostApp);
    return s;
}
