#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "net/LinkWorkLedger.h"
#include "net/TrustGatePolicy.h"

// What each kind of message is, as data alone: the trust it needs, the work it may queue for
// its connection, where it is acted on, whether a slot that forwards by the table writes it to
// its tablet, and what a drop line calls it. Nothing here needs linking; the handlers that act
// on each kind are `InboundRoutes`'s.
namespace InboundRoutes {

enum class Where : uint8_t {
    hub,      // answered by the hub before the dispatcher (ping, pong)
    pairing,  // the pairing side, on the main queue in the connection's turn
    caller,   // the thread that called the dispatcher
    main,     // a task on the main queue
    global,   // a task on the user-initiated global queue
    ignored,  // only the Mac sends it: nothing happens
};

struct Columns {
    LumaroMessage::Kind kind{};
    TrustGatePolicy::Treatment gate = TrustGatePolicy::Treatment::trusted;
    // The work it queues for its connection, counted by the connection's ledger; a list request
    // names its work by the list it asks for.
    std::optional<LinkWorkLedger::Work> work{};
    Where where = Where::ignored;
    // A slot that forwards by the table (the second one) lets it through to its tablet.
    bool forwards = true;
    // What a drop line calls it; empty: the case name.
    std::string_view droppedWord{};
};

namespace columns_detail {
using Kind = LumaroMessage::Kind;
using Treatment = TrustGatePolicy::Treatment;
using Work = LinkWorkLedger::Work;
// Every kind in member order; a kind left out here fails the table's test.
inline constexpr Columns kAll[] = {
    {.kind = Kind::touchDelta,
     .gate = Treatment::trusted,
     .where = Where::caller,
     .forwards = true,
     .droppedWord = "指针位移"},
    {.kind = Kind::mouseButton, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::scrollDelta,
     .gate = Treatment::trusted,
     .where = Where::caller,
     .forwards = true,
     .droppedWord = "滚动"},
    {.kind = Kind::keyEvent,
     .gate = Treatment::trusted,
     .where = Where::caller,
     .forwards = true,
     .droppedWord = "按键"},
    {.kind = Kind::switchInputSource,
     .gate = Treatment::trusted,
     .work = Work::inputSourceSwitch,
     .where = Where::main,
     .forwards = true},
    {.kind = Kind::pinch, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::swipeTwoFingerHorizontal, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::threeFingerTap, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::threeFingerSwipeUp, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::threeFingerSwipeDown, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::threeFingerSwipeHorizontal, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::openTap, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::rotateTwoFinger, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::threeFingerWindowDrag, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::haptic, .gate = Treatment::openActed, .where = Where::caller, .forwards = true},
    {.kind = Kind::tripleTap, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::ping, .gate = Treatment::beforeGate, .where = Where::hub, .forwards = true},
    {.kind = Kind::pong, .gate = Treatment::beforeGate, .where = Where::hub, .forwards = false},
    {.kind = Kind::cursorPosition, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::systemAction, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::requestList, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::listPayload, .gate = Treatment::trusted, .where = Where::ignored, .forwards = true},
    {.kind = Kind::listSelect, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::volumeHold, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::keyCombo, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::frontmostApp, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::requestFrontmostApp,
     .gate = Treatment::trusted,
     .work = Work::frontmostApp,
     .where = Where::main,
     .forwards = true},
    {.kind = Kind::inputSource, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::appIcon, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::requestAppIcon,
     .gate = Treatment::openActed,
     .work = Work::appIcon,
     .where = Where::caller,
     .forwards = true},
    {.kind = Kind::touchBarState, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::touchBarCommand,
     .gate = Treatment::trusted,
     .work = Work::stripCommand,
     .where = Where::caller,
     .forwards = true},
    {.kind = Kind::audioSpectrum, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::audioSpectrumRequest, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::shortcutsCenter, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::volumeSet, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::volumeState, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::displayRequest,
     .gate = Treatment::trusted,
     .where = Where::caller,
     .forwards = true,
     .droppedWord = "显示器请求"},
    {.kind = Kind::displayService, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = false},
    {.kind = Kind::displayStatus, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = false},
    {.kind = Kind::gestureTap, .gate = Treatment::trusted, .where = Where::global, .forwards = true},
    {.kind = Kind::modifierState, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::displayCursorChannel, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = false},
    {.kind = Kind::displayClosed, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::displayCaptureMode, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::audioChannel, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::identityHello, .gate = Treatment::beforeGate, .where = Where::pairing, .forwards = false},
    {.kind = Kind::identityProof, .gate = Treatment::beforeGate, .where = Where::pairing, .forwards = false},
    {.kind = Kind::pairingRequest, .gate = Treatment::beforeGate, .where = Where::pairing, .forwards = true},
    {.kind = Kind::pairingResult, .gate = Treatment::beforeGate, .where = Where::pairing, .forwards = false},
    {.kind = Kind::trustRevoke, .gate = Treatment::beforeGate, .where = Where::pairing, .forwards = false},
    {.kind = Kind::sessionTerminated, .gate = Treatment::beforeGate, .where = Where::pairing, .forwards = false},
    {.kind = Kind::pairingPrompt, .gate = Treatment::beforeGate, .where = Where::pairing, .forwards = false},
    {.kind = Kind::transfer,
     .gate = Treatment::trustedTransfer,
     .where = Where::caller,
     .forwards = false,
     .droppedWord = "跨设备传输"},
    {.kind = Kind::bootAutoLock, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::micWanted, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::displayNotice, .gate = Treatment::openIgnored, .where = Where::ignored, .forwards = true},
    {.kind = Kind::pairingApply, .gate = Treatment::beforeGate, .where = Where::pairing, .forwards = false},
    // Only the Mac decides: a tablet's decision is nothing on either route.
    {.kind = Kind::pairingDecision, .gate = Treatment::beforeGate, .where = Where::pairing, .forwards = false},
    {.kind = Kind::transferSync, .gate = Treatment::trustedTransfer, .where = Where::caller, .forwards = false},
    {.kind = Kind::appLanguage, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
    {.kind = Kind::displayMirrorFit, .gate = Treatment::trusted, .where = Where::caller, .forwards = true},
};
}  // namespace columns_detail

// Every kind's columns, in member order.
inline constexpr std::span<const Columns> kColumns{columns_detail::kAll};

namespace columns_detail {
inline constexpr auto kByKind = [] {
    std::array<Columns, 256> out{};
    for (const Columns& c : kAll) out[static_cast<uint8_t>(c.kind)] = c;
    return out;
}();
}  // namespace columns_detail

// The columns of `kind`; a kind nobody listed gets the gate's strictest answer and nothing else.
constexpr const Columns& columns(LumaroMessage::Kind kind) {
    return columns_detail::kByKind[static_cast<uint8_t>(kind)];
}

// A greeting, proof, pairing message or session end: judged on the main queue in its
// connection's turn, and what came behind it waits for its verdict.
constexpr bool isIdentity(LumaroMessage::Kind kind) { return columns(kind).where == Where::pairing; }

}  // namespace InboundRoutes
