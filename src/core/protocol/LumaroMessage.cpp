/*
 * Turns a wire byte into a message kind, names kinds, sorts them by delivery and by trust, and
 * prints a whole message on one line. The classifications look at the kind alone, and the
 * message's own methods forward to them. Printing starts from the kind's name, then visits the
 * payload variant with Describer, which picks an overload by the type held. A new kind has to be
 * worked into the byte check, the name table and, where the defaults don't suit it, the two
 * classifications.
 */
#include "core/protocol/LumaroMessage.h"

#include <sstream>

#include "core/log/LumaroGestureLog.h"

using Kind = LumaroMessage::Kind;

// The enum has a fixed uint8_t base, so the cast alone would take any byte and could yield a Kind
// with no named member; the range test rules that out. Bytes 33 and 38 pass as
// audioSpectrumRequest and shortcutsCenter, 34 to 37 give nullopt, 65 is the last one accepted. A
// kind numbered above 65 is refused here until the bound is raised.
std::optional<Kind> kindFromRaw(uint8_t raw) {
    if (raw > 65 || (raw >= 34 && raw <= 37)) return std::nullopt;
    return static_cast<Kind>(raw);
}

// The view refers to a string literal, so it stays valid for the life of the program. The switch
// has no default label, which lets a compiler that warns about unhandled enumerators point to a
// kind missing from the table.
std::string_view name(Kind kind) {
    switch (kind) {
#define LUMARO_KIND_NAME(k) \
    case Kind::k:           \
        return #k;
        LUMARO_KIND_NAME(touchDelta)
        LUMARO_KIND_NAME(mouseButton)
        LUMARO_KIND_NAME(scrollDelta)
        LUMARO_KIND_NAME(keyEvent)
        LUMARO_KIND_NAME(switchInputSource)
        LUMARO_KIND_NAME(pinch)
        LUMARO_KIND_NAME(swipeTwoFingerHorizontal)
        LUMARO_KIND_NAME(threeFingerTap)
        LUMARO_KIND_NAME(threeFingerSwipeUp)
        LUMARO_KIND_NAME(threeFingerSwipeDown)
        LUMARO_KIND_NAME(threeFingerSwipeHorizontal)
        LUMARO_KIND_NAME(openTap)
        LUMARO_KIND_NAME(rotateTwoFinger)
        LUMARO_KIND_NAME(threeFingerWindowDrag)
        LUMARO_KIND_NAME(haptic)
        LUMARO_KIND_NAME(tripleTap)
        LUMARO_KIND_NAME(ping)
        LUMARO_KIND_NAME(pong)
        LUMARO_KIND_NAME(cursorPosition)
        LUMARO_KIND_NAME(systemAction)
        LUMARO_KIND_NAME(requestList)
        LUMARO_KIND_NAME(listPayload)
        LUMARO_KIND_NAME(listSelect)
        LUMARO_KIND_NAME(volumeHold)
        LUMARO_KIND_NAME(keyCombo)
        LUMARO_KIND_NAME(frontmostApp)
        LUMARO_KIND_NAME(requestFrontmostApp)
        LUMARO_KIND_NAME(inputSource)
        LUMARO_KIND_NAME(appIcon)
        LUMARO_KIND_NAME(requestAppIcon)
        LUMARO_KIND_NAME(touchBarState)
        LUMARO_KIND_NAME(touchBarCommand)
        LUMARO_KIND_NAME(audioSpectrum)
        LUMARO_KIND_NAME(audioSpectrumRequest)
        LUMARO_KIND_NAME(shortcutsCenter)
        LUMARO_KIND_NAME(volumeSet)
        LUMARO_KIND_NAME(volumeState)
        LUMARO_KIND_NAME(displayRequest)
        LUMARO_KIND_NAME(displayService)
        LUMARO_KIND_NAME(displayStatus)
        LUMARO_KIND_NAME(gestureTap)
        LUMARO_KIND_NAME(modifierState)
        LUMARO_KIND_NAME(displayCursorChannel)
        LUMARO_KIND_NAME(displayClosed)
        LUMARO_KIND_NAME(displayCaptureMode)
        LUMARO_KIND_NAME(audioChannel)
        LUMARO_KIND_NAME(identityHello)
        LUMARO_KIND_NAME(identityProof)
        LUMARO_KIND_NAME(pairingRequest)
        LUMARO_KIND_NAME(pairingResult)
        LUMARO_KIND_NAME(trustRevoke)
        LUMARO_KIND_NAME(sessionTerminated)
        LUMARO_KIND_NAME(pairingPrompt)
        LUMARO_KIND_NAME(transfer)
        LUMARO_KIND_NAME(bootAutoLock)
        LUMARO_KIND_NAME(micWanted)
        LUMARO_KIND_NAME(displayNotice)
        LUMARO_KIND_NAME(pairingApply)
        LUMARO_KIND_NAME(pairingDecision)
        LUMARO_KIND_NAME(transferSync)
        LUMARO_KIND_NAME(appLanguage)
        LUMARO_KIND_NAME(displayMirrorFit)
#undef LUMARO_KIND_NAME
    }
    // Reached when the value matches no label, such as a Kind cast from an unassigned byte.
    return "unknown";
}

// A kind left out of this list counts as one that must not be lost, so a new stream has to be
// added by hand. touchDelta gives true, mouseButton false.
bool isRealtimeStream(Kind kind) {
    switch (kind) {
        case Kind::touchDelta:
        case Kind::scrollDelta:
        case Kind::cursorPosition:
        case Kind::audioSpectrum:
            return true;
        default:
            return false;
    }
}

// Works as a list of exemptions: the default branch answers true, so a kind added to the enum
// demands a trusted peer until it is listed here. The identity and pairing kinds have to stay
// listed, because a peer needs them before it is trusted. volumeState is exempt while volumeSet,
// like keyEvent and touchDelta, falls to the default.
bool requiresTrustedPeer(Kind kind) {
    switch (kind) {
        // What any connected tablet may send or receive: liveness, the greeting and pairing
        // exchange, and the harmless status queries and broadcasts.
        case Kind::haptic:
        case Kind::ping:
        case Kind::pong:
        case Kind::cursorPosition:
        case Kind::frontmostApp:
        case Kind::requestFrontmostApp:
        case Kind::inputSource:
        case Kind::appIcon:
        case Kind::requestAppIcon:
        case Kind::touchBarState:
        case Kind::audioSpectrum:
        case Kind::audioSpectrumRequest:
        case Kind::volumeState:
        case Kind::displayService:
        case Kind::displayStatus:
        case Kind::modifierState:
        case Kind::displayCursorChannel:
        case Kind::audioChannel:
        case Kind::identityHello:
        case Kind::identityProof:
        case Kind::pairingRequest:
        case Kind::pairingResult:
        case Kind::trustRevoke:
        case Kind::sessionTerminated:
        case Kind::pairingPrompt:
        case Kind::displayNotice:
        case Kind::pairingApply:
        case Kind::pairingDecision:
            return false;
        default:
            return true;
    }
}

// The leading :: is needed: inside the class the member hides the free function of the same name,
// so an unqualified call would not compile.
bool LumaroMessage::isRealtimeStream() const { return ::isRealtimeStream(kind_); }
bool LumaroMessage::requiresTrustedPeer() const { return ::requiresTrustedPeer(kind_); }

namespace {

// The quotes go on after the escaping, so they are not escaped themselves and mark where the text
// begins and ends.
std::string peerText(std::string_view text) {
    std::string quoted = "\"";
    quoted.append(LumaroGestureLog::escaped(text, 120)).push_back('"');
    return quoted;
}

// Prints at most eight items, then the full count, to keep a long list from swamping the line. Ten
// items give the first eight followed by ", … 10 in all"; exactly eight give no count, and an
// empty list gives "[]".
std::string strings(const std::vector<std::string>& items) {
    std::string out = "[";
    const size_t shown = std::min<size_t>(items.size(), 8);
    for (size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        out += peerText(items[i]);
    }
    if (items.size() > shown) out += ", … " + std::to_string(items.size()) + " in all";
    return out + "]";
}

// Visitor for the payload variant, chosen by stored type and not by kind. A new payload type needs
// its own overload, or it fails to compile or slips into another one by implicit conversion. It
// borrows the caller's stream, so it must not outlive it.
struct Describer {
    std::ostringstream& o;

    // Unwraps a boxed payload and calls back with the bare value. Boxing depends on a type's size,
    // so the overloads below take the plain type and serve both forms.
    template <class T>
    void operator()(const Boxed<T>& boxed) const {
        (*this)(boxed.get());
    }
    void operator()(std::monostate) const {}
    void operator()(bool v) const { o << (v ? "true" : "false"); }
    void operator()(float v) const { o << v; }
    // Among the kinds displayCursorChannel alone holds a uint16_t, so the label can be fixed here;
    // uint32_t is shared by ping, pong and modifierState and gets none.
    void operator()(uint16_t v) const { o << "port: " << v; }
    void operator()(uint32_t v) const { o << v; }
    void operator()(const std::string& v) const { o << peerText(v); }
    void operator()(const TouchDelta& v) const { o << "dx: " << v.dx << ", dy: " << v.dy; }
    void operator()(const ScrollDelta& v) const { o << "dx: " << v.dx << ", dy: " << v.dy; }
    void operator()(const CursorPosition& v) const { o << "x: " << v.x << ", y: " << v.y; }
    void operator()(const MouseButton& v) const {
        // The int casts here and below matter for eight-bit values, which a stream prints as
        // characters: 65 would come out as the letter A.
        o << "button: " << int(v.button) << ", " << (v.action == KeyAction::down ? "down" : "up");
    }
    void operator()(const KeyEvent& v) const {
        o << "keyCode: " << v.keyCode << ", " << (v.action == KeyAction::down ? "down" : "up");
    }
    void operator()(HapticStyle v) const { o << int(platform::rawValue(v)); }
    void operator()(SystemAction v) const { o << int(platform::rawValue(v)); }
    void operator()(ListKind v) const { o << int(platform::rawValue(v)); }
    void operator()(const ListPayload& v) const { o << int(platform::rawValue(v.kind)) << ", " << strings(v.items); }
    void operator()(const ListSelect& v) const { o << int(platform::rawValue(v.kind)) << ", " << int(v.index); }
    void operator()(const KeyCombo& v) const {
        o << "keyCode: " << v.keyCode << ", modifiers: " << v.modifiers.rawValue() << ", label: " << peerText(v.label);
    }
    void operator()(const FrontmostAppInfo& v) const {
        o << peerText(v.bundleID) << ", " << peerText(v.displayName) << ", " << rawValue(v.documentKind);
    }
    void operator()(const InputSourceInfo& v) const {
        o << "isChinese: " << (v.isChinese ? "true" : "false") << ", " << peerText(v.localizedName);
    }
    void operator()(const AppIcon& v) const { o << peerText(v.bundleID) << ", png: " << v.png.size() << " bytes"; }
    void operator()(const TouchBarState&) const { o << "…"; }
    void operator()(const TouchBarCommand& v) const { o << "action: " << int(v.actionByte()); }
    void operator()(const AudioSpectrum& v) const {
        o << "level: " << int(v.level) << ", bass: " << int(v.bass) << ", beat: " << v.isBeat
          << ", bpm: " << int(v.bpm);
    }
    void operator()(const ShortcutsCenterEnvelope& v) const { o << "op: " << peerText(v.op); }
    void operator()(const VolumeState& v) const { o << v.level << ", muted: " << (v.muted ? "true" : "false"); }
    void operator()(const ChannelAnnouncement& v) const { o << "port: " << v.port << ", hosts: " << strings(v.hosts); }
    void operator()(const GestureTap& v) const {
        o << "gesture: " << int(platform::rawValue(v.gesture)) << ", modifiers: " << v.modifiers
          << ", target: " << peerText(v.target);
    }
    void operator()(DisplayWire::CaptureMode v) const { o << int(platform::rawValue(v)); }
    void operator()(const IdentityHello& v) const {
        o << "deviceID: " << peerText(v.deviceID) << ", role: " << int(platform::rawValue(v.role));
    }
    // A placeholder keeps the fields of the proof, and of the pairing request below, out of the
    // text.
    void operator()(const IdentityProof&) const { o << "…"; }
    void operator()(const PairingRequest&) const { o << "…"; }
    void operator()(const PairingResult& v) const { o << "status: " << int(platform::rawValue(v.status)); }
    void operator()(const TrustRevocation& v) const { o << "target: " << peerText(v.targetDeviceID); }
    void operator()(const SessionTermination& v) const { o << "reason: " << int(platform::rawValue(v.reason)); }
    void operator()(const PairingPrompt& v) const { o << "host: " << peerText(v.hostName); }
    void operator()(const TransferMessage& v) const {
        o << "op: " << int(platform::rawValue(v.packet.op)) << ", id: " << peerText(v.packet.id)
          << ", body: " << v.body.size() << " bytes";
    }
    void operator()(const DisplayNotice& v) const {
        o << "locked: " << (v.locked ? "true" : "false") << ", text: " << peerText(v.text);
    }
    void operator()(const PairingApply& v) const { o << "deviceID: " << peerText(v.deviceID); }
    void operator()(const PairingDecision& v) const { o << "status: " << int(platform::rawValue(v.status)); }
    void operator()(const TransferSyncPacket& v) const {
        o << "op: " << int(platform::rawValue(v.op)) << ", entries: " << v.entries.size();
    }
};

}  // namespace

// Kinds that hold monostate return early as the bare name, which avoids an empty pair of
// parentheses. So openTap() prints as openTap, ping(7) as ping(7), and displayCursorChannel(5000)
// as displayCursorChannel(port: 5000).
std::string LumaroMessage::description() const {
    std::ostringstream o;
    o << name(kind_);
    if (std::holds_alternative<std::monostate>(payload_)) return o.str();
    o << "(";
    std::visit(Describer{o}, payload_);
    o << ")";
    return o.str();
}
