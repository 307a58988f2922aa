/*
 * Defines the value that carries one decoded or outgoing message, and the helpers that classify
 * its kind. A static factory pairs a kind with its payload, and the private constructors put that
 * payload in a variant: inline when its type takes at most 48 bytes, behind a shared pointer when
 * it is larger. Readers check kind() and then fetch the payload with as<T>(), which hides that
 * difference. A new kind touches the enum, a factory, the EnumCases list at the end and the
 * functions that switch on the kind.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/wire/AudioSpectrum.h"
#include "core/protocol/JsonRecords.h"
#include "core/protocol/MessagePayloads.h"
#include "display/wire/DisplayWire.h"
#include "platform/RawEnum.h"
#include "touchbar/wire/TouchBarCommand.h"
#include "touchbar/wire/TouchBarState.h"
#include "transfer/wire/TransferSyncPacket.h"

// A large payload held behind a shared, immutable pointer, so that a message stays small to
// copy and queue (the input messages that make up most traffic are a few bytes). Copies share
// the payload, which is never changed after the message is built, so sharing across queues is
// safe; equality compares the payloads themselves.
template <class T>
class Boxed {
public:
    // Moves the value into a single allocation as const T, so code that reaches it through one
    // Boxed cannot alter what the other copies see. The constructor is not explicit, so a T
    // converts to its box without naming it.
    Boxed(T value) : value_(std::make_shared<const T>(std::move(value))) {}
    // Copy only: a moved-from message must still hold its payload.
    Boxed(const Boxed&) = default;
    // Declaring the copy operations suppresses the implicit moves, so std::move on a Boxed falls
    // back to a copy. That costs a reference count increment, and the source keeps its pointer.
    // Adding a move would let value_ become null, and get() and the comparison dereference it
    // without a test.
    Boxed& operator=(const Boxed&) = default;

    const T& get() const { return *value_; }
    // Boxes built separately from equal values are equal. There is no shortcut for two copies that
    // share one pointer, so comparing them still compares the whole payload.
    bool operator==(const Boxed& other) const { return *value_ == *other.value_; }

private:
    // Never null: the value constructor fills it, copying takes it from another Boxed, and there
    // is no default constructor.
    std::shared_ptr<const T> value_;
};

// How a payload type is kept inside a message.
template <class T>
using StoredPayload = std::conditional_t<(sizeof(T) > 48), Boxed<T>, T>;

// One message of the tablet control protocol, in either direction: a case (`kind()`) and
// its payload. A plain value, copied freely between queues. Built only through the factories
// below, named after the cases, so the payload always fits the case.
class LumaroMessage {
public:
    // The kind byte that names each case on the wire. 34 to 37 and everything above 65 are
    // unassigned; `pairingPrompt` got 59 after the three cases behind it were numbered.
    enum class Kind : uint8_t {
        // The values are written out because kindFromRaw casts the wire byte straight to a member.
        // Renumbering one changes what that byte means to a peer, so a member can be renamed or
        // moved within the list but has to keep its number.
        touchDelta = 0,
        mouseButton = 1,
        scrollDelta = 2,
        keyEvent = 3,
        switchInputSource = 4,
        pinch = 5,
        swipeTwoFingerHorizontal = 6,
        threeFingerTap = 7,
        threeFingerSwipeUp = 8,
        threeFingerSwipeDown = 9,
        threeFingerSwipeHorizontal = 10,
        openTap = 11,
        rotateTwoFinger = 12,
        threeFingerWindowDrag = 13,
        haptic = 14,
        tripleTap = 15,
        ping = 16,
        pong = 17,
        cursorPosition = 18,
        systemAction = 19,
        requestList = 20,
        listPayload = 21,
        listSelect = 22,
        volumeHold = 23,
        keyCombo = 24,
        frontmostApp = 25,
        requestFrontmostApp = 26,
        inputSource = 27,
        appIcon = 28,
        requestAppIcon = 29,
        touchBarState = 30,
        touchBarCommand = 31,
        audioSpectrum = 32,
        audioSpectrumRequest = 33,
        // The jump from 33 to 38 matches the gap that kindFromRaw refuses; using one of the four
        // free numbers means narrowing that test as well.
        shortcutsCenter = 38,
        volumeSet = 39,
        volumeState = 40,
        displayRequest = 41,
        displayService = 42,
        displayStatus = 43,
        gestureTap = 44,
        modifierState = 45,
        displayCursorChannel = 46,
        displayClosed = 47,
        displayCaptureMode = 48,
        audioChannel = 49,
        identityHello = 50,
        identityProof = 51,
        pairingRequest = 52,
        pairingResult = 53,
        trustRevoke = 54,
        sessionTerminated = 55,
        // Declared before 56, so declaration order and numeric order differ from here to
        // displayNotice.
        pairingPrompt = 59,
        transfer = 56,
        bootAutoLock = 57,
        micWanted = 58,
        displayNotice = 60,
        pairingApply = 61,
        pairingDecision = 62,
        transferSync = 63,
        appLanguage = 64,
        // The highest number, and the upper bound written into kindFromRaw. A kind numbered 66
        // would compile and could be built, yet kindFromRaw would turn its byte away until that
        // bound moves too.
        displayMirrorFit = 65,
    };

    // What a case carries; the kind tells which alternative is held.
    using Payload =
        std::variant<std::monostate, bool, float, uint16_t, uint32_t, std::string, StoredPayload<TouchDelta>,
                     StoredPayload<MouseButton>, StoredPayload<ScrollDelta>, StoredPayload<KeyEvent>, HapticStyle,
                     StoredPayload<CursorPosition>, SystemAction, ListKind, StoredPayload<ListPayload>,
                     StoredPayload<ListSelect>, StoredPayload<KeyCombo>, StoredPayload<FrontmostAppInfo>,
                     StoredPayload<InputSourceInfo>, StoredPayload<AppIcon>, StoredPayload<TouchBarState>,
                     StoredPayload<TouchBarCommand>, StoredPayload<AudioSpectrum>,
                     StoredPayload<ShortcutsCenterEnvelope>, StoredPayload<VolumeState>,
                     StoredPayload<ChannelAnnouncement>, StoredPayload<GestureTap>, DisplayWire::CaptureMode,
                     StoredPayload<IdentityHello>, StoredPayload<IdentityProof>, StoredPayload<PairingRequest>,
                     StoredPayload<PairingResult>, StoredPayload<TrustRevocation>, StoredPayload<SessionTermination>,
                     StoredPayload<PairingPrompt>, StoredPayload<TransferMessage>, StoredPayload<DisplayNotice>,
                     StoredPayload<PairingApply>, StoredPayload<PairingDecision>, StoredPayload<TransferSyncPacket>>;

    // The factories are the public way to build a message from its parts. Returning a braced pair
    // works because static members can reach the private constructors and those are not explicit.
    // Arguments are stored as given, with no range check or clamping here: volumeSet(1.5f) holds
    // 1.5.
    static LumaroMessage touchDelta(TouchDelta delta) { return {Kind::touchDelta, delta}; }
    static LumaroMessage mouseButton(MouseButton button) { return {Kind::mouseButton, button}; }
    static LumaroMessage scrollDelta(ScrollDelta delta) { return {Kind::scrollDelta, delta}; }
    static LumaroMessage keyEvent(KeyEvent event) { return {Kind::keyEvent, event}; }
    // The empty braces default-construct the Payload, which selects its first alternative, so
    // std::monostate has to stay first in the variant. They cannot pick the templated constructor,
    // because no T can be deduced from them.
    static LumaroMessage switchInputSource() { return {Kind::switchInputSource, {}}; }
    static LumaroMessage pinch(float delta) { return {Kind::pinch, delta}; }
    static LumaroMessage swipeTwoFingerHorizontal(bool forward) { return {Kind::swipeTwoFingerHorizontal, forward}; }
    static LumaroMessage threeFingerTap() { return {Kind::threeFingerTap, {}}; }
    static LumaroMessage threeFingerSwipeUp() { return {Kind::threeFingerSwipeUp, {}}; }
    static LumaroMessage threeFingerSwipeDown() { return {Kind::threeFingerSwipeDown, {}}; }
    static LumaroMessage threeFingerSwipeHorizontal(bool forward) {
        return {Kind::threeFingerSwipeHorizontal, forward};
    }
    static LumaroMessage openTap() { return {Kind::openTap, {}}; }
    static LumaroMessage rotateTwoFinger(bool clockwise) { return {Kind::rotateTwoFinger, clockwise}; }
    static LumaroMessage threeFingerWindowDrag(bool start) { return {Kind::threeFingerWindowDrag, start}; }
    static LumaroMessage haptic(HapticStyle style) { return {Kind::haptic, style}; }
    static LumaroMessage tripleTap() { return {Kind::tripleTap, {}}; }
    static LumaroMessage ping(uint32_t sequence) { return {Kind::ping, sequence}; }
    static LumaroMessage pong(uint32_t sequence) { return {Kind::pong, sequence}; }
    static LumaroMessage cursorPosition(CursorPosition position) { return {Kind::cursorPosition, position}; }
    static LumaroMessage systemAction(SystemAction action) { return {Kind::systemAction, action}; }
    static LumaroMessage requestList(ListKind kind) { return {Kind::requestList, kind}; }
    // Both arguments are folded into one ListPayload, since a message holds a single payload. The
    // vector comes in by value and is moved on, so a caller that passes a temporary or moves its
    // own avoids copying the strings.
    static LumaroMessage listPayload(ListKind kind, std::vector<std::string> items) {
        return {Kind::listPayload, ListPayload{kind, std::move(items)}};
    }
    static LumaroMessage listSelect(ListKind kind, uint8_t index) {
        return {Kind::listSelect, ListSelect{kind, index}};
    }
    static LumaroMessage volumeHold(bool holding) { return {Kind::volumeHold, holding}; }
    static LumaroMessage keyCombo(KeyCombo combo) { return {Kind::keyCombo, std::move(combo)}; }
    static LumaroMessage frontmostApp(FrontmostAppInfo info) { return {Kind::frontmostApp, std::move(info)}; }
    static LumaroMessage requestFrontmostApp() { return {Kind::requestFrontmostApp, {}}; }
    static LumaroMessage inputSource(InputSourceInfo info) { return {Kind::inputSource, std::move(info)}; }
    static LumaroMessage appIcon(std::string bundleID, platform::Bytes png) {
        return {Kind::appIcon, AppIcon{std::move(bundleID), std::move(png)}};
    }
    // Stores a bare std::string, as displayStatus, appLanguage and displayMirrorFit do, so
    // as<std::string>() answers for all four and kind() has to tell them apart.
    static LumaroMessage requestAppIcon(std::string bundleID) { return {Kind::requestAppIcon, std::move(bundleID)}; }
    static LumaroMessage touchBarState(TouchBarState state) { return {Kind::touchBarState, std::move(state)}; }
    static LumaroMessage touchBarCommand(TouchBarCommand command) {
        return {Kind::touchBarCommand, std::move(command)};
    }
    static LumaroMessage audioSpectrum(AudioSpectrum spectrum) { return {Kind::audioSpectrum, std::move(spectrum)}; }
    static LumaroMessage audioSpectrumRequest(bool wanted) { return {Kind::audioSpectrumRequest, wanted}; }
    static LumaroMessage shortcutsCenter(ShortcutsCenterEnvelope envelope) {
        return {Kind::shortcutsCenter, std::move(envelope)};
    }
    static LumaroMessage volumeSet(float level) { return {Kind::volumeSet, level}; }
    static LumaroMessage volumeState(float level, bool muted) { return {Kind::volumeState, VolumeState{level, muted}}; }
    static LumaroMessage displayRequest() { return {Kind::displayRequest, {}}; }
    // Uses the same payload type as audioChannel; the kind is what separates the two
    // announcements.
    static LumaroMessage displayService(uint16_t port, std::vector<std::string> hosts) {
        return {Kind::displayService, ChannelAnnouncement{port, std::move(hosts)}};
    }
    static LumaroMessage displayStatus(std::string text) { return {Kind::displayStatus, std::move(text)}; }
    static LumaroMessage gestureTap(GestureTap tap) { return {Kind::gestureTap, std::move(tap)}; }
    static LumaroMessage modifierState(uint32_t flags) { return {Kind::modifierState, flags}; }
    static LumaroMessage displayCursorChannel(uint16_t port) { return {Kind::displayCursorChannel, port}; }
    static LumaroMessage displayClosed() { return {Kind::displayClosed, {}}; }
    static LumaroMessage displayCaptureMode(DisplayWire::CaptureMode mode) { return {Kind::displayCaptureMode, mode}; }
    static LumaroMessage audioChannel(uint16_t port, std::vector<std::string> hosts) {
        return {Kind::audioChannel, ChannelAnnouncement{port, std::move(hosts)}};
    }
    static LumaroMessage identityHello(IdentityHello hello) { return {Kind::identityHello, std::move(hello)}; }
    static LumaroMessage identityProof(IdentityProof proof) { return {Kind::identityProof, std::move(proof)}; }
    static LumaroMessage pairingRequest(PairingRequest request) { return {Kind::pairingRequest, std::move(request)}; }
    static LumaroMessage pairingResult(PairingResult result) { return {Kind::pairingResult, std::move(result)}; }
    static LumaroMessage trustRevoke(TrustRevocation revocation) { return {Kind::trustRevoke, std::move(revocation)}; }
    static LumaroMessage sessionTerminated(SessionTermination termination) {
        return {Kind::sessionTerminated, std::move(termination)};
    }
    static LumaroMessage pairingPrompt(PairingPrompt prompt) { return {Kind::pairingPrompt, std::move(prompt)}; }
    // The packet and its body bytes stay together in one TransferMessage, so a reader gets both
    // through as<TransferMessage>().
    static LumaroMessage transfer(TransferPacket packet, platform::Bytes body) {
        return {Kind::transfer, TransferMessage{std::move(packet), std::move(body)}};
    }
    static LumaroMessage bootAutoLock(bool enabled) { return {Kind::bootAutoLock, enabled}; }
    static LumaroMessage micWanted(bool wanted) { return {Kind::micWanted, wanted}; }
    static LumaroMessage displayNotice(bool locked, std::string text) {
        return {Kind::displayNotice, DisplayNotice{locked, std::move(text)}};
    }
    static LumaroMessage pairingApply(PairingApply apply) { return {Kind::pairingApply, std::move(apply)}; }
    static LumaroMessage pairingDecision(PairingDecision decision) {
        return {Kind::pairingDecision, std::move(decision)};
    }
    static LumaroMessage transferSync(TransferSyncPacket packet) { return {Kind::transferSync, std::move(packet)}; }
    static LumaroMessage appLanguage(std::string choice) { return {Kind::appLanguage, std::move(choice)}; }
    static LumaroMessage displayMirrorFit(std::string fit) { return {Kind::displayMirrorFit, std::move(fit)}; }

    Kind kind() const { return kind_; }
    // Touch and scroll deltas, the cursor and the spectrum: high-rate streams that may be lost.
    bool isRealtimeStream() const;
    // Cases a tablet may send only once it is paired and verified.
    bool requiresTrustedPeer() const;

    // The payload as `T` when the case carries one, else null. For the flag cases `T` is bool,
    // for the float cases float, for ping, pong and modifierState uint32_t, for
    // displayCursorChannel uint16_t, for the text cases std::string.
    template <class T>
    const T* as() const {
        // The test is on the stored type and not on the kind: as<float>() succeeds for pinch and
        // for volumeSet, so check kind() first. Callers name the plain type, because boxing
        // follows sizeof and can differ between standard libraries. A struct of two std::string
        // takes 64 bytes with 64-bit libstdc++ and is boxed, but 48 with libc++ and stays inline.
        // A type that is not a payload at all fails to compile instead of giving null.
        if constexpr (std::is_same_v<StoredPayload<T>, T>) {
            return std::get_if<T>(&payload_);
        } else {
            // The pointer leads into the shared allocation, or in the branch above into the
            // message itself. Callers must not keep it past the message, so calling as() on a
            // temporary and storing the result leaves it dangling.
            const auto* boxed = std::get_if<StoredPayload<T>>(&payload_);
            return boxed ? &boxed->get() : nullptr;
        }
    }
    // Exposes the variant as stored, so a visitor meets Boxed<T> for the large types and has to
    // unwrap them, as Describer does with its template overload.
    const Payload& payload() const { return payload_; }

    // The case and its values on one line, for debug output.
    std::string description() const;

    // Compares the kind first and then the payload, so ping(7) and pong(7) differ although both
    // hold the uint32_t 7. Floats follow the usual rules: a pinch holding NaN is not equal even to
    // its own copy.
    bool operator==(const LumaroMessage&) const = default;

private:
    // Takes the kinds with no payload and the types stored inline, which convert to the variant.
    // For a type over the size limit the constrained template below is the closer match: it names
    // the Boxed alternative outright and moves the value into it. Neither checks that the payload
    // suits the kind, which is why both are private and the factories do the pairing.
    LumaroMessage(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    template <class T>
    requires(!std::is_same_v<StoredPayload<T>, T>) LumaroMessage(Kind kind, T payload)
        : kind_(kind), payload_(std::in_place_type<StoredPayload<T>>, std::move(payload)) {}

    // Set together with payload_ at construction. No method changes either one; assigning a whole
    // message replaces both.
    Kind kind_;
    Payload payload_;
};

using LumaroMessageKind = LumaroMessage::Kind;

// The member for a kind byte, or nothing for an unassigned byte.
std::optional<LumaroMessage::Kind> kindFromRaw(uint8_t raw);
std::string_view name(LumaroMessage::Kind kind);
// This and the next function take a bare Kind, so code that has read just the kind byte can decide
// before there is a message to ask.
bool isRealtimeStream(LumaroMessage::Kind kind);
bool requiresTrustedPeer(LumaroMessage::Kind kind);

// Lists the kinds for generic code that walks an enum. The array's size is deduced, now 62, and
// the compiler does not notice a kind left out. A position is not a kind byte: shortcutsCenter
// sits at index 34 but has the value 38, and pairingPrompt, 59, comes just before transfer, 56.
// The specialization has to be visible before EnumCases is first used for this type.
template <>
struct platform::EnumCases<LumaroMessage::Kind> {
    using K = LumaroMessage::Kind;
    // In member order.
    static constexpr std::array values{
        K::touchDelta,
        K::mouseButton,
        K::scrollDelta,
        K::keyEvent,
        K::switchInputSource,
        K::pinch,
        K::swipeTwoFingerHorizontal,
        K::threeFingerTap,
        K::threeFingerSwipeUp,
        K::threeFingerSwipeDown,
        K::threeFingerSwipeHorizontal,
        K::openTap,
        K::rotateTwoFinger,
        K::threeFingerWindowDrag,
        K::haptic,
        K::tripleTap,
        K::ping,
        K::pong,
        K::cursorPosition,
        K::systemAction,
        K::requestList,
        K::listPayload,
        K::listSelect,
        K::volumeHold,
        K::keyCombo,
        K::frontmostApp,
        K::requestFrontmostApp,
        K::inputSource,
        K::appIcon,
        K::requestAppIcon,
        K::touchBarState,
        K::touchBarCommand,
        K::audioSpectrum,
        K::audioSpectrumRequest,
        K::shortcutsCenter,
        K::volumeSet,
        K::volumeState,
        K::displayRequest,
        K::displayService,
        K::displayStatus,
        K::gestureTap,
        K::modifierState,
        K::displayCursorChannel,
        K::displayClosed,
        K::displayCaptureMode,
        K::audioChannel,
        K::identityHello,
        K::identityProof,
        K::pairingRequest,
        K::pairingResult,
        K::trustRevoke,
        K::sessionTerminated,
        K::pairingPrompt,
        K::transfer,
        K::bootAutoLock,
        K::micWanted,
        K::displayNotice,
        K::pairingApply,
        K::pairingDecision,
        K::transferSync,
        K::appLanguage,
        K::displayMirrorFit,
    };
};
