#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/HubSeams.h"

// Recording stand-ins for the services around the hub. Every call lands, in order, in one
// shared journal, so a test can check both that a call happened and where it came in order.
class HubJournal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    size_t count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : entries_) n += e == entry;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// The five calls that let go of held input, in the order the hub makes them.
inline const std::vector<std::string> kReleaseCalls = {
    "pointer.releaseAll", "keyboard.releaseAll", "windowDrag.end", "systemShortcuts.endVolumeHold",
    "spectrumTap.stop"};

struct FakePointer final : PointerControllerSeam {
    HubJournal& j;
    std::atomic<int> selfChecks{0};  // kept out of the journal: it runs on its own timer
    explicit FakePointer(HubJournal& journal) : j(journal) {}
    void releaseAll() override { j.add("pointer.releaseAll"); }
    void runTouchScrollSelfCheck() override { ++selfChecks; }
};
struct FakeKeyboard final : KeyboardControllerSeam {
    HubJournal& j;
    explicit FakeKeyboard(HubJournal& journal) : j(journal) {}
    void releaseAll() override { j.add("keyboard.releaseAll"); }
};
struct FakeWindowDrag final : WindowDragControllerSeam {
    HubJournal& j;
    explicit FakeWindowDrag(HubJournal& journal) : j(journal) {}
    void end() override { j.add("windowDrag.end"); }
};
struct FakeSystemShortcuts final : SystemShortcutControllerSeam {
    HubJournal& j;
    explicit FakeSystemShortcuts(HubJournal& journal) : j(journal) {}
    void endVolumeHold() override { j.add("systemShortcuts.endVolumeHold"); }
};
struct FakeSpectrumTap final : AudioSpectrumTapSeam {
    HubJournal& j;
    explicit FakeSpectrumTap(HubJournal& journal) : j(journal) {}
    void stop() override { j.add("spectrumTap.stop"); }
};
struct FakeAudioForwarder final : MacAudioForwarderSeam {
    HubJournal& j;
    explicit FakeAudioForwarder(HubJournal& journal) : j(journal) {}
    void peerBecameReachable() override { j.add("audio.peerBecameReachable"); }
};
struct FakeTouchBar final : TouchBarControllerSeam {
    HubJournal& j;
    explicit FakeTouchBar(HubJournal& journal) : j(journal) {}
    void startBroadcast() override { j.add("touchBar.startBroadcast"); }
    void stopBroadcast() override { j.add("touchBar.stopBroadcast"); }
};
struct FakeClipboard final : MacClipboardHistorySeam {
    HubJournal& j;
    explicit FakeClipboard(HubJournal& journal) : j(journal) {}
    void start() override { j.add("clipboard.start"); }
};
struct FakeShortcutsCenter final : ShortcutsCenterControllerSeam {
    HubJournal& j;
    explicit FakeShortcutsCenter(HubJournal& journal) : j(journal) {}
    void start() override { j.add("shortcuts.start"); }
};

struct FakePairing final : MacPairingCoordinatorSeam {
    HubJournal& j;
    std::atomic<bool> allows{false};
    explicit FakePairing(HubJournal& journal) : j(journal) {}
    void notePeerConnected(std::string_view transport) override {
        j.add("pairing.connected(" + std::string(transport) + ")");
    }
    void notePeerDisconnected() override { j.add("pairing.disconnected"); }
    bool allowsPayload() const override { return allows; }
};

struct FakeMultipeer final : MacMultipeerServerSeam {
    HubJournal& j;
    std::atomic<bool> connected{false};
    struct Sent {
        platform::Bytes frame;
        bool reliable;
    };
    std::mutex mutex;
    std::vector<Sent> sent;
    explicit FakeMultipeer(HubJournal& journal) : j(journal) {}
    void start() override { j.add("multipeer.start"); }
    void stop() override { j.add("multipeer.stop"); }
    void send(const platform::Bytes& frame, bool reliable) override {
        std::lock_guard lock(mutex);
        sent.push_back({frame, reliable});
    }
    void disconnectPeers() override {
        j.add("multipeer.disconnectPeers");
        connected = false;
    }
    bool isPeerConnected() const override { return connected; }
};

struct FakeSecondary final : MacSecondaryPeerSeam {
    HubJournal& j;
    AttachOutcome outcome = AttachOutcome::occupied;
    bool trusted = false;
    std::function<bool(const LumaroMessage&)> filter = [](const LumaroMessage&) { return false; };
    std::vector<platform::StreamConnectionPtr> attached;
    std::vector<std::string> attachAddresses;
    std::mutex mutex;
    std::vector<LumaroMessage> sent;
    explicit FakeSecondary(HubJournal& journal) : j(journal) {}
    AttachOutcome attach(platform::StreamConnectionPtr connection,
                         const std::string& address) override {
        j.add("secondary.attach(" + address + ")");
        attachAddresses.push_back(address);
        if (outcome == AttachOutcome::attached) attached.push_back(std::move(connection));
        return outcome;
    }
    void close(const std::string& reason) override { j.add("secondary.close(" + reason + ")"); }
    bool shouldReceive(const LumaroMessage& message) const override { return filter(message); }
    void send(const LumaroMessage& message) override {
        std::lock_guard lock(mutex);
        sent.push_back(message);
    }
    bool isTrusted() const override { return trusted; }
};

struct FakeControlDialer final : ControlTunnelDialerSeam {
    HubJournal& j;
    Delivery delivery;
    explicit FakeControlDialer(HubJournal& journal) : j(journal) {}
    void setOnControl(Delivery d) override {
        j.add("dialer.setOnControl");
        delivery = std::move(d);
    }
    void start() override { j.add("dialer.start"); }
};

struct FakeBroadcasts final : StateBroadcastsSeam {
    HubJournal& j;
    explicit FakeBroadcasts(HubJournal& journal) : j(journal) {}
    void startCursorBroadcast() override { j.add("broadcast.cursor"); }
    void startInputSourceBroadcast() override { j.add("broadcast.inputSource"); }
    void startVolumeBroadcast() override { j.add("broadcast.volume"); }
    void startModifierBroadcast() override { j.add("broadcast.modifiers"); }
};

struct FakeFrontmostApp final : FrontmostAppMonitorSeam {
    HubJournal& j;
    bool installed = false;
    FrontmostAppInfo info{"com.example.Editor", "Editor", FrontmostDocumentKind::unknown};
    explicit FakeFrontmostApp(HubJournal& journal) : j(journal) {}
    bool isInstalled() const override { return installed; }
    void install() override {
        j.add("frontmost.install");
        installed = true;
    }
    void remove() override {
        j.add("frontmost.remove");
        installed = false;
    }
    FrontmostAppInfo currentFrontmostAppInfo() override { return info; }
};

// One of each fake, sharing a journal.
struct RecordingHubServices {
    HubJournal journal;
    std::shared_ptr<FakePointer> pointer = std::make_shared<FakePointer>(journal);
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>(journal);
    std::shared_ptr<FakeWindowDrag> windowDrag = std::make_shared<FakeWindowDrag>(journal);
    std::shared_ptr<FakeSystemShortcuts> systemShortcuts =
        std::make_shared<FakeSystemShortcuts>(journal);
    std::shared_ptr<FakeSpectrumTap> spectrumTap = std::make_shared<FakeSpectrumTap>(journal);
    std::shared_ptr<FakeAudioForwarder> audio = std::make_shared<FakeAudioForwarder>(journal);
    std::shared_ptr<FakeTouchBar> touchBar = std::make_shared<FakeTouchBar>(journal);
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(journal);
    std::shared_ptr<FakeShortcutsCenter> shortcuts = std::make_shared<FakeShortcutsCenter>(journal);
    std::shared_ptr<FakePairing> pairing = std::make_shared<FakePairing>(journal);
    std::shared_ptr<FakeMultipeer> multipeer = std::make_shared<FakeMultipeer>(journal);
    std::shared_ptr<FakeSecondary> secondary = std::make_shared<FakeSecondary>(journal);
    std::shared_ptr<FakeControlDialer> dialer = std::make_shared<FakeControlDialer>(journal);
    std::shared_ptr<FakeBroadcasts> broadcasts = std::make_shared<FakeBroadcasts>(journal);
    std::shared_ptr<FakeFrontmostApp> frontmost = std::make_shared<FakeFrontmostApp>(journal);

    HubServices services() const {
        HubServices s;
        s.pointer = pointer;
        s.keyboard = keyboard;
        s.windowDrag = windowDrag;
        s.systemShortcuts = systemShortcuts;
        s.spectrumTap = spectrumTap;
        s.audioForwarder = audio;
        s.touchBar = touchBar;
        s.clipboard = clipboard;
        s.shortcutsCenter = shortcuts;
        s.pairing = pairing;
        s.multipeer = multipeer;
        s.secondary = secondary;
        s.controlDialer = dialer;
        s.broadcasts = broadcasts;
        s.frontmostApp = frontmost;
        return s;
    }
};
