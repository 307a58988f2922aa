/*
 * Replaces the services around the hub with fakes that note calls as text and return what a test
 * scripted in their public fields. RecordingHubServices builds one set of them over a single
 * HubJournal, and its services() passes them to the hub as shared pointers, so the test and the
 * hub work on the same objects. The fakes keep the journal by reference, so it has to outlive
 * them. Some fakes keep frames, messages or counters in fields of their own instead of the
 * journal. FakePairing goes further and supplies a real greeting engine whose verdicts are
 * journaled.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/PrimaryGreeting.h"
#include "net/TabletSlot.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "seams/HubServices.h"
#include "trust/DeviceIdentity.h"
#include "trust/SlotHandshake.h"

// Recording stand-ins for the services around the hub. Every call lands, in order, in one
// shared journal, so a test can check both that a call happened and where it came in order;
// with a place probe set, the journal also notes where (which queue) each call ran.
class HubJournal {
public:
    // Works in two locked steps with the probe in between. An entry's position is settled at the
    // second lock, so calls racing on two threads are ordered by when they get there, not by when
    // they entered.
    void add(std::string entry) {
        std::function<std::string()> probe;
        {
            // The probe is copied out and run unlocked: the mutex is not recursive, so a probe
            // that read the journal under the lock would deadlock.
            std::lock_guard lock(mutex_);
            probe = probe_;
        }
        std::string place = probe ? probe() : std::string();
        std::lock_guard lock(mutex_);
        // Entry and place are pushed under one lock, which keeps both vectors the same length and
        // index i of one matched to index i of the other.
        entries_.push_back(std::move(entry));
        places_.push_back(std::move(place));
    }
    // Returns a copy, so a test can walk it while other threads go on recording.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Each entry with the place it was recorded at.
    std::vector<std::pair<std::string, std::string>> entriesWithPlaces() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, std::string>> out;
        // Indexing `places_` by the entry's index relies on add() and clear() changing both
        // vectors together. Without a probe the place is an empty string.
        for (size_t i = 0; i < entries_.size(); ++i) out.emplace_back(entries_[i], places_[i]);
        return out;
    }
    void setPlaceProbe(std::function<std::string()> probe) {
        std::lock_guard lock(mutex_);
        probe_ = std::move(probe);
    }
    // Compares whole entries, arguments included: counting "pointer.click" does not find
    // "pointer.click(0,1)".
    size_t count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : entries_) n += e == entry;
        return n;
    }
    // Drops what was recorded but leaves the place probe set, so a test can clear the setup's
    // calls and go on noting places.
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        places_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
    std::vector<std::string> places_;
    std::function<std::string()> probe_;
};

// "name(a,b,...)" with numbers in their shortest form, for journal entries.
template <class... Args>
std::string call(const std::string& name, const Args&... args) {
    // Default stream formatting decides the text: a bool becomes 0 or 1, and a float keeps up to
    // six significant digits, so 0.5f reads "0.5" and 2.0f reads "2".
    std::ostringstream o;
    o << name << "(";
    // Counts arguments already written, so the comma comes before each one but the first. With no
    // arguments the result is "name()".
    size_t i = 0;
    ((o << (i++ ? "," : "") << args), ...);
    o << ")";
    return o.str();
}

// The five calls that let go of held input, in the order the hub makes them.
inline const std::vector<std::string> kReleaseCalls = {"pointer.releaseAll", "keyboard.releaseAll", "windowDrag.end",
                                                       "systemShortcuts.endVolumeHold", "spectrumTap.stop"};

// Turns each pointer action into an entry and moves nothing. Arguments are part of the text, so a
// test's expected string must match their formatting.
struct FakePointer final : PointerControllerSeam {
    HubJournal& j;
    std::atomic<int> selfChecks{0};  // kept out of the journal: it runs on its own timer
    explicit FakePointer(HubJournal& journal) : j(journal) {}
    void releaseAll() override { j.add("pointer.releaseAll"); }
    void runTouchScrollSelfCheck() override { ++selfChecks; }
    void move(float dx, float dy) override { j.add(call("pointer.move", dx, dy)); }
    // The cast matters: a uint8_t streams as a character, so button 1 would land as a control
    // character instead of "1". As written, pressing button 0 gives "pointer.click(0,1)".
    void click(uint8_t button, bool isDown) override { j.add(call("pointer.click", int(button), isDown)); }
    void doubleClick() override { j.add("pointer.doubleClick"); }
    void tripleClick() override { j.add("pointer.tripleClick"); }
    void scroll(float dx, float dy, bool skipAxisLock, std::string_view sourceTag, std::optional<double> arrivalAt,
                std::optional<double> sampleDt, std::optional<double> batchGap) override {
        // The three timings are folded into one flag for whether at least one was passed. It tests
        // presence, not value, so an arrival time of 0.0 still counts as timed.
        const bool timed = arrivalAt || sampleDt || batchGap;
        j.add(call("pointer.scroll", dx, dy, skipAxisLock, sourceTag, timed));
    }
};
struct FakeGestures final : SystemGestureControllerSeam {
    HubJournal& j;
    explicit FakeGestures(HubJournal& journal) : j(journal) {}
    // Example: a delta of 0.5 without momentum is noted as "gestures.pinch(0.5,0)".
    void pinch(float delta, bool momentum) override { j.add(call("gestures.pinch", delta, momentum)); }
    void rotate(bool clockwise) override { j.add(call("gestures.rotate", clockwise)); }
    void browserNavigate(bool forward) override { j.add(call("gestures.browserNavigate", forward)); }
    void lookupDictionary() override { j.add("gestures.lookupDictionary"); }
    void missionControl() override { j.add("gestures.missionControl"); }
    void appExpose() override { j.add("gestures.appExpose"); }
    void switchSpace(bool forward) override { j.add(call("gestures.switchSpace", forward)); }
};
struct FakeKeyboard final : KeyboardControllerSeam {
    HubJournal& j;
    explicit FakeKeyboard(HubJournal& journal) : j(journal) {}
    void releaseAll() override { j.add("keyboard.releaseAll"); }
    // The usage is written in decimal: 0x04 pressed down reads "keyboard.handle(4,1)".
    void handle(uint16_t hidUsage, bool isKeyDown) override { j.add(call("keyboard.handle", hidUsage, isKeyDown)); }
};
struct FakeWindowDrag final : WindowDragControllerSeam {
    HubJournal& j;
    // Set by the test alone: begin() and end() are journaled but do not change it, so a test that
    // needs a drag in progress has to say so here.
    std::atomic<bool> dragging{false};
    explicit FakeWindowDrag(HubJournal& journal) : j(journal) {}
    void end() override { j.add("windowDrag.end"); }
    bool isDragging() const override { return dragging; }
    void begin() override { j.add("windowDrag.begin"); }
    void move(float dx, float dy) override { j.add(call("windowDrag.move", dx, dy)); }
};
struct FakeSystemShortcuts final : SystemShortcutControllerSeam {
    HubJournal& j;
    explicit FakeSystemShortcuts(HubJournal& journal) : j(journal) {}
    void endVolumeHold() override { j.add("systemShortcuts.endVolumeHold"); }
    // The action is journaled by its number, so expected entries should be built from the same
    // cast.
    void perform(SystemAction action) override { j.add(call("systemShortcuts.perform", int(action))); }
    void press(uint16_t keyCode, uint64_t flags, std::string_view label) override {
        j.add(call("systemShortcuts.press", keyCode, flags, label));
    }
    void setVolumeHold(bool holding) override { j.add(call("systemShortcuts.setVolumeHold", holding)); }
    void lockScreen(std::string_view reason) override { j.add(call("systemShortcuts.lockScreen", reason)); }
};
struct FakeVolume final : SystemVolumeServiceSeam {
    HubJournal& j;
    // What both set() and current() report. A test can change it, or reset it to stand for a Mac
    // that gives no volume state.
    std::optional<VolumeState> applied = VolumeState{0.25f, false};
    explicit FakeVolume(HubJournal& journal) : j(journal) {}
    // The requested volume goes into the journal only and does not touch `applied`: set(0.8f) is
    // noted as "volume.set(0.8)" and still answers with the scripted state.
    std::optional<VolumeState> set(float volume) override {
        j.add(call("volume.set", volume));
        return applied;
    }
    std::optional<VolumeState> current() override { return applied; }
};
struct FakeInputSources final : InputSourceSwitcherSeam {
    HubJournal& j;
    // Stays as scripted: toggling is journaled but does not switch it, so a test that expects a
    // change after a toggle sets the new value itself.
    InputSourceInfo info{true, "拼音"};
    explicit FakeInputSources(HubJournal& journal) : j(journal) {}
    void toggleChineseEnglish() override { j.add("inputSources.toggle"); }
    InputSourceInfo currentInputSourceInfo() override { return info; }
};
struct FakeHaptics final : HapticPlayerSeam {
    HubJournal& j;
    explicit FakeHaptics(HubJournal& journal) : j(journal) {}
    void play(HapticStyle style) override {
        j.add(call("haptics.play", int(style)));
        // The hook is copied before it runs, so it may replace or clear `onPlay` from inside
        // without destroying the function being executed. The journal entry is already written by
        // then.
        if (auto hook = onPlay) hook();
    }
    // Runs inside the dispatch, as another thread's work would land between two frames.
    std::function<void()> onPlay;
};
struct FakeSpectrumTap final : AudioSpectrumTapSeam {
    HubJournal& j;
    // The hub's callback from the last start(). It is empty before the first start and is kept
    // after stop(), so a test can also deliver a frame that arrives late.
    std::function<void(const AudioSpectrum&)> onFrame;
    explicit FakeSpectrumTap(HubJournal& journal) : j(journal) {}
    void stop() override { j.add("spectrumTap.stop"); }
    void start(std::function<void(const AudioSpectrum&)> frames) override {
        j.add("spectrumTap.start");
        onFrame = std::move(frames);
    }
};
// Only journals: nothing is forwarded and the wanted microphone state is not remembered.
struct FakeAudioForwarder final : MacAudioForwarderSeam {
    HubJournal& j;
    explicit FakeAudioForwarder(HubJournal& journal) : j(journal) {}
    void peerBecameReachable() override { j.add("audio.peerBecameReachable"); }
    void setMicWanted(bool wanted) override { j.add(call("audio.setMicWanted", wanted)); }
};
struct FakeDisplay final : MacDisplayServiceSeam {
    HubJournal& j;
    // Leads each entry, so that two displays writing to the same journal can be told apart, as in
    // "display.closed" and "secondDisplay.closed".
    std::string prefix;
    // The real service notes every answered request with the hub; tests wire that here.
    std::function<void()> onHandshake;
    FakeDisplay(HubJournal& journal, std::string name) : j(journal), prefix(std::move(name)) {}
    void handleHandshakeRequest(const std::optional<std::string>& owner) override {
        // A request without an owner is noted with "-", which keeps it distinct from an owner that
        // is an empty string.
        j.add(call(prefix + ".handshake", owner.value_or("-")));
        // Runs after the entry is written, so whatever the hook journals follows the handshake
        // that caused it.
        if (onHandshake) onHandshake();
    }
    void handleDisplayClosed() override { j.add(prefix + ".closed"); }
    void handleCaptureModeChange(DisplayWire::CaptureMode mode) override {
        j.add(call(prefix + ".captureMode", int(mode)));
    }
    void applyMirrorFit(DisplayMirrorFit fit, std::string_view source) override {
        // The fit is journaled by its raw value, followed by the source text as given.
        j.add(call(prefix + ".mirrorFit", fit.rawValue(), source));
    }
};
struct FakeTransferStore final : MacTransferStoreSeam {
    HubJournal& j;
    // Whether this Mac takes part in transfers (the hub then passes them on between its tablets).
    std::atomic<bool> takes{true};
    explicit FakeTransferStore(HubJournal& journal) : j(journal) {}
    // Gives the side as a word for the journal, so entries do not depend on the enum's numbers.
    static const char* sideName(Side side) { return side == Side::primary ? "primary" : "secondary"; }
    bool takesTransfers() const override { return takes.load(); }
    void receive(const TransferPacket& packet, const platform::Bytes& body, Side from) override {
        // Notes the body by its length alone: a wrong body of the right size gives the same entry,
        // so a test of the content has to look elsewhere.
        j.add(call("transfer.receive", int(packet.op), packet.id, body.size(), sideName(from)));
    }
    void handleSync(const TransferSyncPacket& packet, Side from) override {
        j.add(call("transfer.sync", int(packet.op), sideName(from)));
    }
};
// Answers commands and icon lookups at once by default. Either can be held back to imitate slow
// work, and then finishes when the test calls the matching release method.
struct FakeTouchBar final : TouchBarControllerSeam {
    HubJournal& j;
    // The answer for each icon lookup, whatever the bundle ID. Left unset, lookups complete with
    // nothing, as for an app without an icon.
    std::optional<platform::Bytes> icon;
    std::vector<std::string> focusModes{"勿扰模式", "工作"};
    explicit FakeTouchBar(HubJournal& journal) : j(journal) {}
    void startBroadcast() override { j.add("touchBar.startBroadcast"); }
    void stopBroadcast() override { j.add("touchBar.stopBroadcast"); }
    // With `holdCommands`, a command's work stays undone in `heldCommands` until `releaseCommands()`.
    bool holdCommands = false;
    std::vector<std::function<void()>> heldCommands;
    void handle(const TouchBarCommand& command, std::function<void()> ran) override {
        // Written on arrival, before the hold is looked at, so the entry shows that the command
        // came in and not that its work has finished.
        j.add(call("touchBar.handle", int(command.actionByte())));
        if (holdCommands) {
            // An empty `ran` is queued as well, which is why releaseCommands() checks each one
            // before calling it.
            heldCommands.push_back(std::move(ran));
        } else if (ran) {
            ran();
        }
    }
    void releaseCommands() {
        // The list is moved out before the callbacks run. One of them may lead to another
        // handle(), whose push into the member would otherwise invalidate the loop. Such a new
        // command waits for the next release while `holdCommands` is still set.
        auto held = std::move(heldCommands);
        // A moved-from vector has no promised contents, so it is emptied explicitly.
        heldCommands.clear();
        for (auto& ran : held) {
            if (ran) ran();
        }
    }
    // With `holdIcons`, the completions wait in `heldIcons` until `releaseIcons()`: a slow lookup.
    bool holdIcons = false;
    std::vector<std::function<void(std::optional<platform::Bytes>)>> heldIcons;
    void iconPNGAsync(const std::string& bundleID,
                      std::function<void(std::optional<platform::Bytes>)> completion) override {
        j.add(call("touchBar.icon", bundleID));
        if (holdIcons) {
            heldIcons.push_back(std::move(completion));
            return;
        }
        // Without the hold, the completion runs on the caller's stack, before iconPNGAsync
        // returns.
        completion(icon);
    }
    void releaseIcons() {
        // Moved out first for the same reason as the commands: a completion may ask for another
        // icon and add to the member during the loop.
        auto held = std::move(heldIcons);
        heldIcons.clear();
        // `icon` is read at release, not at the request, so a test can choose the answer while the
        // lookups are waiting.
        for (auto& completion : held) completion(icon);
    }
    // Journaled although it only reads, so a test can check when the hub asked for the lines.
    std::vector<std::string> focusModeLines() override {
        j.add("touchBar.focusModeLines");
        return focusModes;
    }
};
struct FakeClipboard final : MacClipboardHistorySeam {
    HubJournal& j;
    // One Chinese and one ASCII item, so text passed on from here covers multi-byte characters
    // too.
    std::vector<std::string> items{"第一条", "second"};
    explicit FakeClipboard(HubJournal& journal) : j(journal) {}
    void start() override { j.add("clipboard.start"); }
    std::vector<std::string> previewItems() override {
        j.add("clipboard.previewItems");
        return items;
    }
    // Notes the index as received, without checking it against `items`; a negative or too large
    // one is journaled like the rest.
    void pasteItem(int index) override { j.add(call("clipboard.paste", index)); }
};
struct FakeShortcutsCenter final : ShortcutsCenterControllerSeam {
    HubJournal& j;
    // Returned for each gesture shortcut, whatever its name. It starts out empty.
    std::string gestureResult;
    explicit FakeShortcutsCenter(HubJournal& journal) : j(journal) {}
    void start() override { j.add("shortcuts.start"); }
    // Notes the envelope's op alone, so two envelopes that differ in other fields leave the same
    // entry.
    void handle(const ShortcutsCenterEnvelope& envelope) override { j.add(call("shortcuts.handle", envelope.op)); }
    std::string runGestureShortcut(std::string_view name) override {
        j.add(call("shortcuts.runGesture", name));
        return gestureResult;
    }
};
// Uses a prefix of its own, so a test can tell an envelope that went to the work queue from one
// given directly to the shortcuts centre, which reads "shortcuts.handle".
struct FakeShortcutsWork final : ShortcutsWorkQueueSeam {
    HubJournal& j;
    explicit FakeShortcutsWork(HubJournal& journal) : j(journal) {}
    void enqueueShortcutsWork(const ShortcutsCenterEnvelope& envelope) override {
        j.add(call("shortcutsWork.enqueue", envelope.op));
    }
};
// Each of the three lists has different names in it, so a test can tell from the reply which list
// the hub sent.
struct FakeAppLists final : AppListsSeam {
    HubJournal& j;
    explicit FakeAppLists(HubJournal& journal) : j(journal) {}
    std::vector<std::string> switchableAppList() override {
        j.add("apps.switchable");
        return {"Finder", "Safari"};
    }
    void activateApp(int index) override { j.add(call("apps.activate", index)); }
    void launchInstalledApp(int index) override { j.add(call("apps.launchInstalled", index)); }
    void openTouchBarApp(int index) override { j.add(call("apps.openTouchBar", index)); }
    void installedAppListAsync(ListCompletion completion) override {
        j.add("apps.installedAsync");
        // Called before the method returns, so the reply is already made when the hub's call comes
        // back. The touch bar list below works the same way.
        completion({"Xcode"});
    }
    void touchBarAppListAsync(ListCompletion completion) override {
        j.add("apps.touchBarAsync");
        completion({"Music"});
    }
};
struct FakeBootAutoLock final : BootAutoLockSeam {
    HubJournal& j;
    explicit FakeBootAutoLock(HubJournal& journal) : j(journal) {}
    bool setEnabled(bool enabled, std::string_view source) override {
        j.add(call("bootAutoLock.set", enabled, source));
        // Reports success for both values and stores nothing, so the journal is the only trace of
        // the request.
        return true;
    }
};
// Takes no journal: permission checks leave no entries, and the test steers the answer through
// `trusted`.
struct FakeAccessibility final : AccessibilityPermissionSeam {
    std::atomic<bool> trusted{true};
    bool isProcessTrusted() override { return trusted; }
};

// Stands in for the pairing gate. Flags set by the test decide what gets through, connection
// events are journaled and may run a hook, and greeting() builds the engine that checks a
// primary's proof.
struct FakePairing final : MacPairingCoordinatorSeam {
    HubJournal& j;
    // The one switch behind allowsPayload(), the side's greeted() and its trustsNow(). It starts
    // closed, so a test that wants payloads let in has to open it.
    std::atomic<bool> allows{false};
    std::atomic<bool> transfers{false};
    // Guards `owner` only. A test that changes the owner while the hub is running should hold it.
    mutable std::mutex mutex;
    std::optional<std::string> owner;
    explicit FakePairing(HubJournal& journal) : j(journal) {}
    void notePeerConnected(std::string_view transport) override {
        j.add("pairing.connected(" + std::string(transport) + ")");
    }
    void noteHelloDeadlinePassed() override { j.add("pairing.helloDeadline"); }
    void notePeerDisconnected() override {
        j.add("pairing.disconnected");
        // The entry comes before the hook, so anything the hook causes is journaled after the
        // disconnection.
        if (onDisconnected) onDisconnected();
    }
    void noteLinkReplaced(InboundTransport via) override {
        j.add(call("pairing.linkReplaced", int(via)));
        if (onLinkReplaced) onLinkReplaced(via);
    }
    std::function<void(InboundTransport)> onLinkReplaced;
    std::function<void()> onDisconnected;
    // The answer does not depend on the transport: one flag covers them all.
    bool allowsPayload(InboundTransport) const override { return allows; }
    bool allowsTransfer(InboundTransport) const override { return transfers; }
    // The primary proved a key: by default, so a link the tests keep open is never closed
    // for want of an identity.
    bool proved = true;
    bool primaryProved() const override { return proved; }
    // The link carried a proof at some point (it may be greeting with another key now).
    std::optional<bool> linkProved;
    // Follows `proved` unless set separately. A link that proved itself once and is now greeting
    // with another key is scripted with `proved` false and `linkProved` true.
    bool primaryLinkHasProved() const override { return linkProved.value_or(proved); }
    std::optional<std::string> fingerprint;
    std::optional<std::string> currentFingerprint() const override { return fingerprint; }
    // Journals the kind, the transport's number and the second tablet's device ID, or "-" when
    // there is none. The reply callback is never called, so a pairing message gets no answer from
    // this fake.
    void handle(const LumaroMessage& message, InboundTransport via, const MacSecondaryPeerSeam::DeviceInfo* secondary,
                std::string, Reply) override {
        j.add(call("pairing.handle", name(message.kind()), int(via), secondary ? secondary->deviceID : "-"));
    }
    std::optional<std::string> displayOwnerDeviceID() const override {
        std::lock_guard lock(mutex);
        return owner;
    }

    // The primary's greeting and proof for the hub: a real engine on `clock` and the Mac's own
    // identity, with a trust side that journals each verdict as "pairing.verdict(<verdict>,<via>)"
    // and hands a proof's verdict to `onProof`.
    PrimaryGreeting greeting(platform::Clock& clock) {
        // The identity is made on the first greeting and then reused, so later greetings from this
        // fake present the same Mac.
        if (!mac) {
            mac = std::make_unique<DeviceIdentity>(PeerRole::mac, "Mac",
                                                   DeviceIdentity::Dependencies{settings, secrets, random});
        }
        // The engine fetches the identity through `this` when it needs it, so the fake must
        // outlive the greeting it hands out.
        auto tablet = std::make_shared<PrimaryTablet>(
            PrimaryTablet::Environment{clock, [this]() -> DeviceIdentity& { return *mac; }, "1.4.2"});
        // Each call of this factory makes a new side bound to the transport it was called with.
        // The string argument is ignored.
        return {std::move(tablet), [this](InboundTransport via, std::string) {
                    return std::unique_ptr<SlotGreeting::Side>(std::make_unique<RecordingSide>(*this, via));
                }};
    }
    // What a proof's verdict does to the gate, say.
    std::function<void(std::string_view verdict)> onProof;

private:
    // Receives the engine's verdicts and writes each as text. Greeting steps go through note(),
    // and those about proofs go through proved(), which also tells the test's hook.
    struct RecordingSide final : SlotGreeting::Side {
        FakePairing& p;
        InboundTransport via;
        RecordingSide(FakePairing& pairing, InboundTransport on) : p(pairing), via(on) {}
        void note(std::string_view verdict) const { p.j.add(call("pairing.verdict", verdict, int(via))); }
        void proved(std::string_view verdict) const {
            note(verdict);
            // Called after the verdict is journaled, so a hook that opens or closes the gate acts
            // on a verdict already on record.
            if (p.onProof) p.onProof(verdict);
        }
        void badGreeting(const IdentityHello&, bool) override { note("badGreeting"); }
        void repeatedGreeting() override { note("repeatedGreeting"); }
        bool greeted(const IdentityHello&, const std::string&) override {
            note("greeted");
            // Read at the moment of the greeting, so a hook or a test that changes `allows`
            // affects the next one.
            return p.allows;
        }
        bool noNonce() override {
            note("noNonce");
            return true;
        }
        void signFailed() override { note("signFailed"); }
        void answered(const IdentityHello&, bool) override { note("answered"); }
        void proofWithoutContext() override { proved("proofWithoutContext"); }
        void proofCopied() override { proved("proofCopied"); }
        void proofGood() override { proved("proofGood"); }
        // The count is dropped, so repeated wrong proofs leave identical entries and are told
        // apart by how many there are.
        void proofWrong(int) override { proved("proofWrong"); }
        // Answers without a journal entry, since it is a question and not a verdict.
        bool trustsNow() override { return p.allows; }
        void reissued(int) override { proved("reissued"); }
        // The write function is left unused: the verdict is recorded, but this side sends the
        // tablet nothing.
        void proofsFailed(int, const SlotGreeting::Write&) override { proved("proofsFailed"); }
    };

    // These three back the identity and are declared before it, so they are destroyed after it.
    platform::MemorySettings settings;
    platform::SimulatedSecretStore secrets;
    platform::SimulatedRandom random;
    std::unique_ptr<DeviceIdentity> mac;
};

// Journals its control calls, but keeps frames in `sent`, where their bytes and reliability can be
// examined.
struct FakeMultipeer final : MacMultipeerServerSeam {
    HubJournal& j;
    // Set by the test to pretend a peer is there. disconnectPeers() clears it, while start() and
    // stop() leave it alone.
    std::atomic<bool> connected{false};
    struct Sent {
        platform::Bytes frame;
        bool reliable;
    };
    // Guards `sent`, which the hub may fill from another thread; a test should take it before
    // reading the list.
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

// Plays the second slot from scripted fields. Connections come in by attach(), with the outcome
// the test chose, or by takeIn(), which accepts the session and copies its identity into the
// fields the getters read.
struct FakeSecondary final : MacSecondaryPeerSeam {
    HubJournal& j;
    // Refuses by default: a test that wants the slot to take a connection sets this to `attached`
    // first.
    AttachOutcome outcome = AttachOutcome::occupied;
    bool readyForTransfer = false;
    // Decides which messages the slot is said to want. The default wants none, so a test has to
    // opt in before messages are meant for the second tablet.
    std::function<bool(const LumaroMessage&)> filter = [](const LumaroMessage&) { return false; };
    std::vector<platform::StreamConnectionPtr> attached;
    std::vector<std::string> attachAddresses;
    std::mutex mutex;
    std::vector<LumaroMessage> sent;
    explicit FakeSecondary(HubJournal& journal) : j(journal) {}
    AttachOutcome attach(platform::StreamConnectionPtr connection, const std::string& address) override {
        j.add("secondary.attach(" + address + ")");
        // Notes each attempt, refused ones too, while `attached` holds just the accepted
        // connections. After one refusal and one success the sizes are 2 and 1.
        attachAddresses.push_back(address);
        if (outcome == AttachOutcome::attached) {
            // Keeping the pointer keeps the fake's share of the connection alive. On another
            // outcome that share is dropped when the method returns.
            attached.push_back(std::move(connection));
            attachedAddress = address;
        }
        return outcome;
    }
    // Journals the reason only. The address, the verified state and the accepted connections stay
    // as they were, so a test that needs an empty slot resets them.
    void close(const std::string& reason) override { j.add("secondary.close(" + reason + ")"); }
    bool shouldReceive(const LumaroMessage& message) const override { return filter(message); }
    void send(const LumaroMessage& message) override {
        // Covers `sent` alone; the other fields have no lock, so they are best set while the hub
        // is not using them.
        std::lock_guard lock(mutex);
        sent.push_back(message);
    }
    bool isReadyForTransfer() const override { return readyForTransfer; }
    std::string attachedAddress;  // of the link the slot took last
    std::string address() const override { return attachedAddress; }
    // The slot's holder for the slot rules; `attachedAtValue` nothing: the holder keeps it.
    std::optional<double> attachedAtValue;
    bool verified = false;
    bool trusted = false;
    std::optional<double> attachedAt() const override { return attachedAtValue; }
    bool isVerified() const override { return verified; }
    // Trust needs both flags: `trusted` set without `verified` still reads as untrusted.
    bool isTrusted() const override { return verified && trusted; }
    void evict(const LumaroMessage& farewell, const std::string& reason) override {
        // The farewell is noted by its kind's name and is not added to `sent`.
        j.add("secondary.evict(" + std::string(name(farewell.kind())) + "," + reason + ")");
        // With no attach time left the slot no longer reports a holder by that measure. The
        // address, flags and key are not cleared.
        attachedAtValue.reset();
    }
    std::optional<std::string> provenKeyValue;
    std::optional<std::string> provenKey() const override { return provenKeyValue; }
    // Its session is not handed over: only asked for.
    bool moveOut(const std::function<void(MovedSession&)>&) override {
        j.add("secondary.moveOut");
        // False tells the caller that no session was moved; the function it passed in is not run.
        return false;
    }
    // A tablet that proved itself elsewhere moves in: the slot holds its link from then on.
    std::vector<std::shared_ptr<TCPConnection>> movedIn;
    // Whether the engine that came along holds its tablet's proof by the second slot's rules.
    bool movedEngineProvenHere = false;
    bool takeIn(MovedSession& moved) override {
        j.add("secondary.takeIn(" + moved.address + ")");
        // Kept apart from `attached`, so a test can tell a link moved in from one that was
        // attached directly.
        movedIn.push_back(moved.link);
        // True only if an engine came along, it is proven, and its failure limit equals the second
        // slot's. The first check also guards the calls after it against a missing engine.
        // Comparing the limit shows whether the rules were switched for the move.
        movedEngineProvenHere = moved.engine && moved.engine->proven() &&
                                moved.engine->rules().failureLimit == SlotHandshake::kSecondTablet.failureLimit;
        attachedAddress = moved.address;
        // Zero is a real time, unlike an unset value, so from here on the slot counts as held,
        // since time 0.
        attachedAtValue = 0;
        // Proof and admission are copied separately: a session that is proven but not admitted
        // gives isVerified() true and isTrusted() false.
        verified = moved.identity.proven;
        trusted = moved.identity.admitted;
        provenKeyValue = moved.card.fingerprint;
        return true;
    }
};

struct FakeControlDialer final : ControlTunnelDialerSeam {
    HubJournal& j;
    // Kept as the hub handed it over. start() does nothing with it, so control traffic arrives
    // only if a test delivers it.
    Delivery delivery;
    explicit FakeControlDialer(HubJournal& journal) : j(journal) {}
    void setOnControl(Delivery d) override {
        j.add("dialer.setOnControl");
        delivery = std::move(d);
    }
    void start() override { j.add("dialer.start"); }
};

// Journals which broadcasts were started, without running a timer or sending anything.
struct FakeBroadcasts final : StateBroadcastsSeam {
    HubJournal& j;
    explicit FakeBroadcasts(HubJournal& journal) : j(journal) {}
    void startCursorBroadcast() override { j.add("broadcast.cursor"); }
    void startInputSourceBroadcast() override { j.add("broadcast.inputSource"); }
    void startVolumeBroadcast() override { j.add("broadcast.volume"); }
    void startModifierBroadcast() override { j.add("broadcast.modifiers"); }
    // Returns a reference to the public member below, so what the hub remembers can be read by the
    // test, and what the test puts there is seen by the hub.
    RememberedMacState& remembered() override { return remembered_; }
    RememberedMacState remembered_;
};

struct FakeFrontmostApp final : FrontmostAppMonitorSeam {
    HubJournal& j;
    // Changed by install() and remove(), so the hub's isInstalled() check sees the effect of its
    // own earlier calls. Nothing stops a second install from being journaled again.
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
    // Lookups are counted here and not journaled, so they do not disturb tests that compare the
    // journal's order.
    std::atomic<int> lookups{0};
    // Gives the scripted app whether or not the monitor is installed.
    FrontmostAppInfo currentFrontmostAppInfo() override {
        ++lookups;
        return info;
    }
};

// One of each fake, sharing a journal.
struct RecordingHubServices {
    // Comes first because the initializers below bind to it, and members are destroyed in reverse
    // order. The hub may still own fakes after this struct is gone, and a call on one would then
    // reach a dead journal, so the hub has to be finished with them first.
    HubJournal journal;
    std::shared_ptr<FakePointer> pointer = std::make_shared<FakePointer>(journal);
    std::shared_ptr<FakeGestures> gestures = std::make_shared<FakeGestures>(journal);
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>(journal);
    std::shared_ptr<FakeWindowDrag> windowDrag = std::make_shared<FakeWindowDrag>(journal);
    std::shared_ptr<FakeSystemShortcuts> systemShortcuts = std::make_shared<FakeSystemShortcuts>(journal);
    std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>(journal);
    std::shared_ptr<FakeInputSources> inputSources = std::make_shared<FakeInputSources>(journal);
    std::shared_ptr<FakeHaptics> haptics = std::make_shared<FakeHaptics>(journal);
    std::shared_ptr<FakeSpectrumTap> spectrumTap = std::make_shared<FakeSpectrumTap>(journal);
    std::shared_ptr<FakeAudioForwarder> audio = std::make_shared<FakeAudioForwarder>(journal);
    // The two displays are the same type and differ by the name that leads their entries.
    std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>(journal, "display");
    std::shared_ptr<FakeDisplay> secondDisplay = std::make_shared<FakeDisplay>(journal, "secondDisplay");
    std::shared_ptr<FakeTransferStore> transferStore = std::make_shared<FakeTransferStore>(journal);
    std::shared_ptr<FakeTouchBar> touchBar = std::make_shared<FakeTouchBar>(journal);
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(journal);
    std::shared_ptr<FakeShortcutsCenter> shortcuts = std::make_shared<FakeShortcutsCenter>(journal);
    std::shared_ptr<FakeShortcutsWork> shortcutsWork = std::make_shared<FakeShortcutsWork>(journal);
    std::shared_ptr<FakeAppLists> appLists = std::make_shared<FakeAppLists>(journal);
    std::shared_ptr<FakeBootAutoLock> bootAutoLock = std::make_shared<FakeBootAutoLock>(journal);
    // The one fake made without the journal, as it records nothing.
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakePairing> pairing = std::make_shared<FakePairing>(journal);
    std::shared_ptr<FakeMultipeer> multipeer = std::make_shared<FakeMultipeer>(journal);
    std::shared_ptr<FakeSecondary> secondary = std::make_shared<FakeSecondary>(journal);
    std::shared_ptr<FakeControlDialer> dialer = std::make_shared<FakeControlDialer>(journal);
    std::shared_ptr<FakeBroadcasts> broadcasts = std::make_shared<FakeBroadcasts>(journal);
    std::shared_ptr<FakeFrontmostApp> frontmost = std::make_shared<FakeFrontmostApp>(journal);

    // Builds a new HubServices on each call, but with the same fakes in it. A caller can swap a
    // member of the returned copy, the second slot for instance, without changing this set or what
    // a later call returns.
    HubServices services() const {
        HubServices s;
        s.pointer = pointer;
        s.gestures = gestures;
        s.keyboard = keyboard;
        s.windowDrag = windowDrag;
        s.systemShortcuts = systemShortcuts;
        s.volume = volume;
        s.inputSources = inputSources;
        s.haptics = haptics;
        s.spectrumTap = spectrumTap;
        s.audioForwarder = audio;
        s.display = display;
        s.secondDisplay = secondDisplay;
        s.transferStore = transferStore;
        s.touchBar = touchBar;
        s.clipboard = clipboard;
        s.shortcutsCenter = shortcuts;
        s.shortcutsWork = shortcutsWork;
        s.appLists = appLists;
        s.bootAutoLock = bootAutoLock;
        s.accessibility = accessibility;
        s.pairing = pairing;
        s.multipeer = multipeer;
        s.secondary = secondary;
        // From here on some names differ between the two structs: `dialer` fills `controlDialer`
        // and `frontmost` fills `frontmostApp`. A fake added above also needs its line here, or
        // the hub never gets it.
        s.controlDialer = dialer;
        s.broadcasts = broadcasts;
        s.frontmostApp = frontmost;
        return s;
    }
};
