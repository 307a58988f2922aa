/*
 * Checks how the Mac's inbound messages are admitted, queued and answered, with fakes standing in
 * for its services. One table of sample messages is run with a trusted tablet and again with an
 * unproven one, and its samples also feed the debug-line check of the route table. A test sets the
 * fakes' permissions first, then sends a message through the hub, then reads back the journal of
 * fake calls with their queues and the messages written to the tablet. The route table is checked
 * apart from that, against the trust policy, the slot roles and the debug lines. The remaining
 * tests follow single paths that one table row can't express, such as refusals, the second slot,
 * failed actions and log texts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "core/protocol/GestureTapTarget.h"
#include "l10n/LMText.h"
#include "net/DispatchFixture.h"
#include "net/InboundDebugLine.h"
#include "net/InboundRoutes.h"
#include "net/MacSecondaryPeer.h"
#include "net/TrustGatePolicy.h"
#include "trust/MacPairingCoordinator.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;
using Treatment = TrustGatePolicy::Treatment;
using Calls = std::vector<std::pair<std::string, std::string>>;

// Both the id and the op come back in what the tests compare: "t-1" is an argument of the
// journalled transfer.receive call, and the op shows as op=text in the log line of a refused
// transfer.
TransferPacket textPacket() {
    TransferPacket p;
    p.op = TransferOp::text;
    p.id = "t-1";
    p.text = "你好";
    return p;
}

// Sets the op alone, which is enough to choose the path: "list" and "padProbe" reach
// shortcuts.handle, while "run" goes to shortcutsWork.enqueue. A test that needs an id or an item
// adds it to the returned envelope.
ShortcutsCenterEnvelope envelope(std::string op) {
    ShortcutsCenterEnvelope e;
    e.op = std::move(op);
    return e;
}

// One row per inbound case: the calls the dispatcher makes when it admits the message, where
// each runs, and what the tablet is sent back.
struct DispatchRow {
    // Also becomes the gtest case name once its other characters are turned into underscores, so
    // two rows must still differ after that. The trusted-tablet test looks for one row by this
    // exact text.
    const char* name;
    LumaroMessage message;
    // Pairs of call text and queue label. The list is compared whole with the journal, so order
    // and count matter, and an empty one demands that no fake records a call.
    Calls calls;
    // The kinds written back, in order. Payloads are not compared here; the single tests further
    // down look into some of them.
    std::vector<Kind> sent;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DispatchRow. Without it a failing case would print the row as raw bytes.
void PrintTo(const DispatchRow& row, std::ostream* out) { *out << row.name; }

// Built on the first call and then shared by reference, so the dispatch runs, the coverage test
// and the debug-line check work on the same samples. A kind has several rows where its payload
// changes the outcome: mouseButton down is answered with a haptic, mouseButton up with nothing.
const std::vector<DispatchRow>& dispatchRows() {
    // Call texts hold the arguments as plain decimal numbers. The keyCombo key 0x31 with modifiers
    // 0x100000 is expected as press(49,1048576,⌘Space), and KeyAction::down reads 1 where up reads
    // 0. An empty identityHello is expected to end in the verdict badGreeting, and a proof that no
    // greeting came before in proofWithoutContext. Rows with neither calls nor answers are kinds
    // that the Mac takes in without acting through a fake, such as listPayload or cursorPosition.
    static const std::vector<DispatchRow> rows = {
        {"touchDelta", M::touchDelta({1.5f, -2}), {{"pointer.move(1.5,-2)", "link"}}, {}},
        {"mouseButton down", M::mouseButton({1, KeyAction::down}), {{"pointer.click(1,1)", "link"}}, {Kind::haptic}},
        {"mouseButton up", M::mouseButton({0, KeyAction::up}), {{"pointer.click(0,0)", "link"}}, {}},
        {"scrollDelta", M::scrollDelta({0.5f, 3}), {{"pointer.scroll(0.5,3,0,触控板.scrollDelta,0)", "link"}}, {}},
        {"keyEvent", M::keyEvent({0x04, KeyAction::down}), {{"keyboard.handle(4,1)", "link"}}, {}},
        {"switchInputSource", M::switchInputSource(), {{"inputSources.toggle", "main"}}, {Kind::inputSource}},
        {"pinch", M::pinch(0.25f), {{"gestures.pinch(0.25,0)", "link"}}, {}},
        {"swipeTwoFingerHorizontal", M::swipeTwoFingerHorizontal(true), {{"gestures.browserNavigate(1)", "link"}}, {}},
        {"threeFingerTap", M::threeFingerTap(), {{"gestures.lookupDictionary", "link"}}, {}},
        {"threeFingerSwipeUp", M::threeFingerSwipeUp(), {{"gestures.missionControl", "link"}}, {}},
        {"threeFingerSwipeDown", M::threeFingerSwipeDown(), {{"gestures.appExpose", "link"}}, {}},
        {"threeFingerSwipeHorizontal", M::threeFingerSwipeHorizontal(false), {{"gestures.switchSpace(0)", "link"}}, {}},
        {"openTap", M::openTap(), {{"pointer.doubleClick", "link"}}, {}},
        {"rotateTwoFinger", M::rotateTwoFinger(true), {{"gestures.rotate(1)", "link"}}, {}},
        {"threeFingerWindowDrag start", M::threeFingerWindowDrag(true), {{"windowDrag.begin", "link"}}, {Kind::haptic}},
        {"threeFingerWindowDrag end", M::threeFingerWindowDrag(false), {{"windowDrag.end", "link"}}, {}},
        {"haptic", M::haptic(HapticStyle::medium), {{"haptics.play(1)", "link"}}, {}},
        {"tripleTap", M::tripleTap(), {{"pointer.tripleClick", "link"}}, {}},
        {"ping", M::ping(7), {}, {Kind::pong}},
        {"pong", M::pong(7), {}, {}},
        {"cursorPosition", M::cursorPosition({0.5f, 0.5f}), {}, {}},
        {"systemAction", M::systemAction(SystemAction::lockScreen), {{"systemShortcuts.perform(3)", "link"}}, {}},
        {"requestList switchableApps",
         M::requestList(ListKind::switchableApps),
         {{"apps.switchable", "link"}},
         {Kind::listPayload}},
        {"requestList clipboard",
         M::requestList(ListKind::clipboard),
         {{"clipboard.previewItems", "link"}},
         {Kind::listPayload}},
        {"requestList installedApps",
         M::requestList(ListKind::installedApps),
         {{"apps.installedAsync", "link"}},
         {Kind::listPayload}},
        {"requestList touchBarApps",
         M::requestList(ListKind::touchBarApps),
         {{"apps.touchBarAsync", "link"}},
         {Kind::listPayload}},
        {"requestList focusModes",
         M::requestList(ListKind::focusModes),
         {{"touchBar.focusModeLines", "global"}},
         {Kind::listPayload}},
        {"listPayload", M::listPayload(ListKind::clipboard, {"x"}), {}, {}},
        {"listSelect switchableApps", M::listSelect(ListKind::switchableApps, 1), {{"apps.activate(1)", "link"}}, {}},
        {"listSelect clipboard", M::listSelect(ListKind::clipboard, 2), {{"clipboard.paste(2)", "link"}}, {}},
        {"listSelect installedApps",
         M::listSelect(ListKind::installedApps, 200),
         {{"apps.launchInstalled(200)", "link"}},
         {}},
        {"listSelect touchBarApps", M::listSelect(ListKind::touchBarApps, 0), {{"apps.openTouchBar(0)", "link"}}, {}},
        {"listSelect focusModes", M::listSelect(ListKind::focusModes, 0), {}, {}},
        {"volumeHold", M::volumeHold(true), {{"systemShortcuts.setVolumeHold(1)", "link"}}, {}},
        {"keyCombo",
         M::keyCombo({0x31, ShortcutModifiers(0x100000), "⌘Space"}),
         {{"systemShortcuts.press(49,1048576,⌘Space)", "link"}},
         {}},
        {"frontmostApp", M::frontmostApp({"a", "b", FrontmostDocumentKind::unknown}), {}, {}},
        {"requestFrontmostApp", M::requestFrontmostApp(), {}, {Kind::frontmostApp}},
        {"inputSource", M::inputSource({true, "拼音"}), {}, {}},
        {"appIcon", M::appIcon("a", {1}), {}, {}},
        {"requestAppIcon",
         M::requestAppIcon("com.apple.Safari"),
         {{"touchBar.icon(com.apple.Safari)", "link"}},
         {Kind::appIcon}},
        {"touchBarState", M::touchBarState({}), {}, {}},
        {"touchBarCommand",
         M::touchBarCommand(TouchBarCommand(TouchBarCommand::MediaNext{})),
         {{"touchBar.handle(12)", "link"}},
         {}},
        {"audioSpectrum", M::audioSpectrum({}), {}, {}},
        {"audioSpectrumRequest on", M::audioSpectrumRequest(true), {{"spectrumTap.start", "link"}}, {}},
        {"audioSpectrumRequest off", M::audioSpectrumRequest(false), {{"spectrumTap.stop", "link"}}, {}},
        {"shortcutsCenter list", M::shortcutsCenter(envelope("list")), {{"shortcuts.handle(list)", "link"}}, {}},
        {"shortcutsCenter padProbe",
         M::shortcutsCenter(envelope("padProbe")),
         {{"shortcuts.handle(padProbe)", "link"}},
         {}},
        {"shortcutsCenter run", M::shortcutsCenter(envelope("run")), {{"shortcutsWork.enqueue(run)", "link"}}, {}},
        {"volumeSet", M::volumeSet(0.5f), {{"volume.set(0.5)", "link"}}, {Kind::volumeState}},
        {"volumeState", M::volumeState(0.5f, false), {}, {}},
        {"displayRequest", M::displayRequest(), {{"display.handshake(OWNER)", "link"}}, {}},
        {"displayService", M::displayService(1, {"10.0.0.2"}), {}, {}},
        {"displayStatus", M::displayStatus("x"), {}, {}},
        {"gestureTap key",
         M::gestureTap({GestureTapKind::twoFingerTap, 0, GestureTapTarget::encodeKey(0x24, 0x100000)}),
         {{"systemShortcuts.press(36,1048576,手势通道)", "global"}},
         {}},
        {"gestureTap shortcut",
         M::gestureTap({GestureTapKind::threeFingerTap, 0, GestureTapTarget::encodeShortcut("晨报")}),
         {{"shortcuts.runGesture(晨报)", "global"}},
         {}},
        {"gestureTap without a target", M::gestureTap({GestureTapKind::twoFingerTap, 0, ""}), {}, {}},
        {"modifierState", M::modifierState(0x100000), {}, {}},
        {"displayCursorChannel", M::displayCursorChannel(5), {}, {}},
        {"displayClosed", M::displayClosed(), {{"display.closed", "link"}}, {}},
        {"displayCaptureMode",
         M::displayCaptureMode(DisplayWire::CaptureMode::virtual_),
         {{"display.captureMode(1)", "link"}},
         {}},
        {"audioChannel", M::audioChannel(5, {}), {}, {}},
        {"identityHello", M::identityHello({}), {{"pairing.verdict(badGreeting,0)", "main"}}, {}},
        {"identityProof", M::identityProof({}), {{"pairing.verdict(proofWithoutContext,0)", "main"}}, {}},
        {"pairingRequest", M::pairingRequest({}), {{"pairing.handle(pairingRequest,0,-)", "main"}}, {}},
        {"pairingResult", M::pairingResult({}), {{"pairing.handle(pairingResult,0,-)", "main"}}, {}},
        {"trustRevoke", M::trustRevoke({}), {{"pairing.handle(trustRevoke,0,-)", "main"}}, {}},
        {"sessionTerminated", M::sessionTerminated({}), {{"pairing.handle(sessionTerminated,0,-)", "main"}}, {}},
        {"pairingPrompt", M::pairingPrompt({}), {{"pairing.handle(pairingPrompt,0,-)", "main"}}, {}},
        {"transfer", M::transfer(textPacket(), {}), {{"transfer.receive(0,t-1,0,primary)", "link"}}, {}},
        {"bootAutoLock", M::bootAutoLock(true), {{"bootAutoLock.set(1,iPad 设置)", "link"}}, {}},
        {"micWanted", M::micWanted(true), {{"audio.setMicWanted(1)", "link"}}, {}},
        {"displayNotice", M::displayNotice(false, "x"), {}, {}},
        {"pairingApply", M::pairingApply({}), {{"pairing.handle(pairingApply,0,-)", "main"}}, {}},
        {"pairingDecision", M::pairingDecision({}), {{"pairing.handle(pairingDecision,0,-)", "main"}}, {}},
        {"transferSync", M::transferSync({}), {{"transfer.sync(0,primary)", "link"}}, {}},
        {"appLanguage", M::appLanguage("english"), {}, {}},
        {"displayMirrorFit", M::displayMirrorFit("fill"), {{"display.mirrorFit(fill,设备端)", "link"}}, {}},
    };
    return rows;
}

// Takes WithParamInterface and not TestWithParam, because the fixture already derives from
// testing::Test and a second copy of that base would make the class ambiguous.
class DispatchTable : public DispatchFixture, public ::testing::WithParamInterface<DispatchRow> {};

TEST_P(DispatchTable, ATrustedTabletReachesTheHandlerOnItsQueue) {
    const auto& row = GetParam();
    // Payloads and transfers are permitted separately, so both flags are needed for one loop over
    // the whole table. The owner is the argument that the displayRequest row expects in
    // display.handshake(OWNER).
    fakes.pairing->allows = true;
    fakes.pairing->transfers = true;
    fakes.pairing->owner = "OWNER";
    send(row.message);
    EXPECT_EQ(calls(), row.calls);
    EXPECT_EQ(sentKinds(), row.sent);
    // The queue is the one the route table names; a focus-mode list is read on the global
    // queue by its own route.
    using Where = InboundRoutes::Where;
    // Turns the route into the label the journal uses. Pairing work runs on the main queue, so
    // switchInputSource and pairingRequest both have to read "main"; what is neither main, pairing
    // nor global is expected on the link's queue, as this message came in from the primary tablet.
    // Kinds that are ignored or answered by the hub also fall to "link", which does no harm
    // because their rows list no calls for the loop below.
    const Where where = InboundRoutes::row(row.message.kind()).where;
    const char* place = where == Where::main || where == Where::pairing ? "main"
                        : where == Where::global                        ? "global"
                                                                        : "link";
    // The route is kept per kind, and the other requestList samples do run on the link's queue, so
    // this one list needs an exception. It is found by the row's name: renaming the row without
    // this line makes the check fail.
    if (std::string(row.name) == "requestList focusModes") place = "global";
    for (const auto& call : row.calls) EXPECT_EQ(call.second, place) << call.first;
}

// Leaves the fakes' permissions at their defaults, so the outcome depends on the treatment of the
// kind alone.
TEST_P(DispatchTable, AnUnprovenTabletReachesOnlyWhatNeedsNoTrust) {
    const auto& row = GetParam();
    send(row.message);
    const Treatment treatment = TrustGatePolicy::treatment(row.message.kind());
    // These two treatments act without trust, and the row's calls must then appear in full. With
    // any other treatment the journal has to stay empty: ping is still answered with pong, while
    // keyEvent leaves no trace.
    const bool acted = treatment == Treatment::beforeGate || treatment == Treatment::openActed;
    EXPECT_EQ(calls(), acted ? row.calls : Calls{});
    std::vector<Kind> expected;
    if (acted) {
        // An untrusted request that is acted on still makes its calls, as checked above. What
        // changes is the answer: a kind that carries user data is struck from the expected list,
        // and the rest must arrive in the row's order.
        for (Kind k : row.sent) {
            // The user's data is never written to a link that proved nothing.
            if (!UserDataPolicy::carriesUserData(k)) expected.push_back(k);
        }
    }
    EXPECT_EQ(sentKinds(), expected);
}

// gtest accepts just letters, digits and underscores in a case name and stops on duplicates.
// "mouseButton down" becomes mouseButton_down.
INSTANTIATE_TEST_SUITE_P(EveryCase, DispatchTable, ::testing::ValuesIn(dispatchRows()), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name) {
        // The cast matters for bytes above 127: where char is signed they would be negative, and
        // isalnum is undefined for negative values other than EOF.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

// Guards the samples against a new kind: one that is added to the enum without a row fails here
// under its own name, where the table-driven tests would pass over it silently.
TEST(DispatchTableCoverage, EveryKindHasARow) {
    std::set<Kind> covered;
    for (const auto& row : dispatchRows()) covered.insert(row.message.kind());
    for (Kind k : platform::EnumCases<Kind>::values) EXPECT_TRUE(covered.count(k)) << name(k);
    // The route table has one row per kind, in member order.
    const auto routes = InboundRoutes::rows();
    // An assertion and not an expectation, since the loop below indexes both sequences with the
    // same i and would run past the shorter one.
    ASSERT_EQ(routes.size(), platform::EnumCases<Kind>::values.size());
    for (size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(routes[i].kind, platform::EnumCases<Kind>::values[i]) << i;
}

// The route table's row of each kind, against what the rest of the system says of the kind.
class RouteTableRow : public ::testing::TestWithParam<Kind> {};

// Ties the columns of a route row to each other and to the code that answers the same questions
// elsewhere. The lists of kinds are written out by hand here and not read from the table, so a
// change in the table has to be repeated here on purpose.
TEST_P(RouteTableRow, AgreesWithTheTrustPolicyTheQueuesAndTheDebugLine) {
    using Where = InboundRoutes::Where;
    const Kind kind = GetParam();
    const auto& row = InboundRoutes::row(kind);
    // If the lookup returned another kind's row, the checks below would compare the wrong data, so
    // the test stops here.
    ASSERT_EQ(row.kind, kind);

    // The gate: what the wire model says needs trust, and the two the Mac holds back more.
    EXPECT_EQ(TrustGatePolicy::treatment(kind), row.gate);
    // Greetings, proofs, pairing messages and the session end: the pairing side's, in turn.
    const bool identity = kind == Kind::pairingApply || kind == Kind::pairingDecision || kind == Kind::identityHello ||
                          kind == Kind::identityProof || kind == Kind::pairingRequest || kind == Kind::pairingResult ||
                          kind == Kind::pairingPrompt || kind == Kind::trustRevoke || kind == Kind::sessionTerminated;
    // Nine kinds belong to the pairing side. A new one has to be added to the expression above as
    // well as to the route table.
    EXPECT_EQ(InboundRoutes::isIdentity(kind), identity);
    const bool liveness = kind == Kind::ping || kind == Kind::pong;
    // Holds in both directions: nothing else may skip the gate, and these may not wait behind it.
    // A greeting or proof that needed trust could never establish it.
    EXPECT_EQ(row.gate == Treatment::beforeGate, identity || liveness);
    if (row.gate != Treatment::beforeGate) {
        // For these two kinds the Mac's answer must be yes whatever the wire model says; for the
        // others past the gate the two functions must agree.
        const bool extra = kind == Kind::audioSpectrumRequest || kind == Kind::requestFrontmostApp;
        EXPECT_EQ(TrustGatePolicy::needsTrustedPeer(kind), requiresTrustedPeer(kind) || extra);
    }
    // Transfers have a treatment of their own because a tablet may be allowed its payloads and
    // still be refused transfers, as AProvenButUnpairedTabletMayNotTransfer shows.
    EXPECT_EQ(row.gate == Treatment::trustedTransfer, kind == Kind::transfer || kind == Kind::transferSync);

    // The queue and the handler.
    EXPECT_EQ(row.where == Where::pairing, identity);
    EXPECT_EQ(row.where == Where::hub, liveness);
    // A row has a handler exactly when the dispatcher itself has to run one. Hub and pairing kinds
    // are acted on by those parts, and an ignored kind has nothing to run, so a handler there
    // would never be the right route.
    const bool routed = row.where != Where::hub && row.where != Where::pairing && row.where != Where::ignored;
    EXPECT_EQ(row.handle != nullptr, routed);
    // These two go one way only: an ignored kind may have another gate, and a routed one usually
    // needs trust.
    if (row.gate == Treatment::openIgnored) EXPECT_EQ(row.where, Where::ignored);
    if (row.gate == Treatment::openActed) EXPECT_TRUE(routed);
    // The hub answers the heartbeat itself; a tablet slot's side (its own, or the pairing side
    // for the primary tablet) acts on its connection's greeting, proof, requests to pair (the
    // old code-based one too), withdrawal, end and heartbeat (and on the decision only the Mac
    // makes, by doing nothing); every other kind goes on, from a trusted tablet only.
    EXPECT_EQ(row.atHub != nullptr, liveness);
    // Seven of the nine pairing-side kinds plus the two heartbeat kinds. The two left out are
    // pairingResult and pairingPrompt, so their rows must have no atSlot entry.
    const bool slotsOwn = liveness || kind == Kind::identityHello || kind == Kind::identityProof ||
                          kind == Kind::pairingApply || kind == Kind::pairingDecision || kind == Kind::pairingRequest ||
                          kind == Kind::trustRevoke || kind == Kind::sessionTerminated;
    EXPECT_EQ(row.atSlot != nullptr, slotsOwn);
    // Together with the check on handle above, this keeps a kind from being acted on twice, once
    // at the hub or slot and once more by the dispatcher.
    if (row.atHub || row.atSlot) EXPECT_EQ(row.handle, nullptr) << "one route for each kind";
    // Only requests that queue work elsewhere name a ledger's work.
    if (row.work) EXPECT_TRUE(row.where == Where::main || row.where == Where::caller);

    // The second slot hears neither another connection's answers nor the primary's transfers.
    if (identity && kind != Kind::pairingRequest) EXPECT_FALSE(row.forwards);
    if (row.gate == Treatment::trustedTransfer) EXPECT_FALSE(row.forwards);
    // The same answer is given in three places: the table, the second slot's own filter and the
    // role's data. If one drifted, the slot would let through a kind that the others hold back, or
    // the reverse. The primary role forwards every kind, whatever this column says.
    EXPECT_EQ(MacSecondaryPeer::admits(kind), row.forwards);
    EXPECT_EQ(SlotRole::secondTablet().forwards(kind), row.forwards);
    EXPECT_TRUE(SlotRole::primaryTablet().forwards(kind));

    // The debug line answers for every sample of the kind, and only where the row has one.
    for (const auto& sample : dispatchRows()) {
        // Goes through the samples and not just the kind, because a description may depend on the
        // payload: down and up of mouseButton both need a line. The trace below names the sample
        // in a failure.
        if (sample.message.kind() != kind) continue;
        SCOPED_TRACE(sample.name);
        const auto line = InboundDebugLine::describe(sample.message, true);
        EXPECT_EQ(line.has_value(), row.describe != nullptr);
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the line begins with this prefix.
        if (line) EXPECT_EQ(line->rfind("[Lumaro] recv ", 0), 0u) << *line;
    }
}

// The parameters come from the enum itself, so a new kind gets its test without a change here.
INSTANTIATE_TEST_SUITE_P(EveryKind, RouteTableRow, ::testing::ValuesIn(platform::EnumCases<Kind>::values),
                         [](const auto& info) { return std::string(name(info.param)); });

// --------------------------------------------------------------------------------------------

using Dispatch = DispatchFixture;

// A link's queue may still route while the process runs its exit handlers. The child starts
// afresh (threadsafe style), so its exit handler is registered before the table is made and runs
// after anything the table registered for itself.
// What sets the two slots apart is data: who vouches for the tablet, the display it drives,
// the side its transfers take, and the dispatcher's books, one place per link kind and one of
// the slot that proves its own tablet.
TEST(SlotRoleTest, TheTwoSlotsDifferOnlyInTheirData) {
    using Side = MacTransferStoreSeam::Side;
    // The roles are compared field by field, since shared code reads these values to tell the
    // slots apart. A changed number here changes how a tablet is proven or where its work goes.
    const SlotRole& primary = SlotRole::primaryTablet();
    const SlotRole& own = SlotRole::secondTablet();
    EXPECT_EQ(primary.session, SlotRole::Session::pairingSide);
    EXPECT_EQ(own.session, SlotRole::Session::ownSlot);
    EXPECT_EQ(primary.display, SlotRole::Display::main);
    EXPECT_EQ(own.display, SlotRole::Display::own);
    EXPECT_EQ(primary.transferSide, Side::primary);
    EXPECT_EQ(own.transferSide, Side::secondary);
    std::set<size_t> places;
    // The primary tablet's place may depend on the link it came in by, while the second slot has
    // the last place for all three transports.
    for (const auto via : {InboundTransport::tcp, InboundTransport::multipeer, InboundTransport::usb}) {
        places.insert(primary.place(via));
        EXPECT_EQ(own.place(via), SlotRole::kPlaces - 1);
    }
    // One transport is enough, as the loop has shown that the second slot's place is the same for
    // each of them.
    places.insert(own.place(InboundTransport::tcp));
    // With kPlaces distinct values that are all below kPlaces, the places run from 0 to kPlaces -
    // 1 without a gap, so they can index an array of that size and no entry of it lies idle.
    EXPECT_EQ(places.size(), SlotRole::kPlaces);
    for (const size_t place : places) EXPECT_LT(place, SlotRole::kPlaces);

    // The greeting and proof: the primary tablet remembers four of the Mac's nonces and a good
    // proof spends them; the second slot remembers three, and gives up at the third wrong proof.
    EXPECT_EQ(primary.handshake.rememberedNonces, 4u);
    EXPECT_TRUE(primary.handshake.goodProofSpends);
    EXPECT_EQ(primary.handshake.failureLimit, 6);
    EXPECT_TRUE(primary.handshake.reissuesAfterFailure);
    EXPECT_EQ(own.handshake.rememberedNonces, 3u);
    // Here the slots part ways: a good proof does not use up the second slot's nonces, and a
    // greeting with another key is what makes it forget them.
    EXPECT_FALSE(own.handshake.goodProofSpends);
    EXPECT_TRUE(own.handshake.otherKeyForgetsNonces);
    EXPECT_EQ(own.handshake.failureLimit, 3);
    EXPECT_FALSE(own.handshake.reissuesAfterFailure);
    EXPECT_TRUE(own.handshake.badGreetingCloses);
    // Equal for both slots; this flag is what sets the waiting role of the next test apart from
    // the second slot.
    EXPECT_TRUE(primary.recordsProvenTablet);
    EXPECT_TRUE(own.recordsProvenTablet);
}

// A waiting link proves its tablet by the second slot's rules and writes nothing of it down.
TEST(SlotRoleTest, AWaitingLinkProvesAsTheSecondSlotAndRecordsNothing) {
    // Compares with the second slot's role and not with literal numbers, so a new limit there must
    // reach the waiting role too, or this fails.
    const SlotRole& own = SlotRole::secondTablet();
    const SlotRole& waiting = SlotRole::waitingTablet();
    EXPECT_EQ(waiting.session, own.session);
    EXPECT_EQ(waiting.handshake.rememberedNonces, own.handshake.rememberedNonces);
    EXPECT_EQ(waiting.handshake.failureLimit, own.handshake.failureLimit);
    EXPECT_EQ(waiting.handshake.goodProofSpends, own.handshake.goodProofSpends);
    EXPECT_FALSE(waiting.forwardsAll);
    EXPECT_FALSE(waiting.recordsProvenTablet);
}

// Exit handlers and static destructors run in reverse order of registration. The handler is
// registered before the first lookup, so a destructor that the table registered on being built
// would already have run by the time the handler reads the row.
TEST(RouteTableLifetime, ARowIsStillThereWhileTheProcessExits) {
    // The threadsafe style runs the test binary anew. A plain fork would inherit a table that
    // earlier tests had already built, and the order of registration would be lost.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                const auto& row = InboundRoutes::row(Kind::touchDelta);
                // Ends the child at once with its verdict: 0 for a row with its handler, 3 for one
                // without. Calling std::exit again from inside an exit handler would be undefined.
                std::_Exit(row.handle ? 0 : 3);
            });
            (void)InboundRoutes::row(Kind::touchDelta);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The journal holds two calls at the end and not four: what was refused is dropped, and is not
// kept back and replayed once the tablet is trusted. Key 0x15 shows as 21.
TEST_F(Dispatch, AUnprovenKeyEventOrTouchDeltaReachesNoHandler) {
    send(M::keyEvent({0x15, KeyAction::down}));
    send(M::touchDelta({3, 4}));
    EXPECT_TRUE(calls().empty());
    fakes.pairing->allows = true;
    send(M::keyEvent({0x15, KeyAction::down}));
    send(M::touchDelta({3, 4}));
    EXPECT_EQ(calls(), (Calls{{"keyboard.handle(21,1)", "link"}, {"pointer.move(3,4)", "link"}}));
}

// The same message gives pointer.move in the table. The flag is set on the fake directly, with no
// drag-start message before it, so the journal holds nothing but the move.
TEST_F(Dispatch, ATouchDeltaMovesTheGrabbedWindowDuringAThreeFingerDrag) {
    fakes.pairing->allows = true;
    fakes.windowDrag->dragging = true;
    send(M::touchDelta({2, 1}));
    EXPECT_EQ(calls(), (Calls{{"windowDrag.move(2,1)", "link"}}));
}

TEST_F(Dispatch, TheButtonHapticGoesOutBeforeTheClick) {
    fakes.pairing->allows = true;
    send(M::mouseButton({0, KeyAction::down}));
    // The haptic is written on the link's queue before the click is injected there.
    const auto sent = sentToTablet();
    // Stops before the element below is read from an empty list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].as<HapticStyle>(), HapticStyle::light);
}

TEST_F(Dispatch, TheSecondSlotsMessagesPassWithoutTheGateAndGoToItsOwnServices) {
    // Gives the second slot a connected tablet with the id SECOND-ID. The primary's permission
    // stays unset, so these messages would be refused if the slot's traffic went through the
    // primary's gate. The display messages go to the slot's own display, while the keyboard is
    // shared with the primary tablet, and the calls run on the main queue, not on the link's.
    secondTabletReady();
    sendFromSecondary(M::displayRequest());
    sendFromSecondary(M::displayClosed());
    sendFromSecondary(M::displayCaptureMode(DisplayWire::CaptureMode::mirror));
    sendFromSecondary(M::displayMirrorFit("complete"));
    sendFromSecondary(M::keyEvent({0x04, KeyAction::up}));
    EXPECT_EQ(calls(), (Calls{{"secondDisplay.handshake(SECOND-ID)", "main"},
                              {"secondDisplay.closed", "main"},
                              {"secondDisplay.captureMode(0)", "main"},
                              {"secondDisplay.mirrorFit(complete,设备端)", "main"},
                              {"keyboard.handle(4,0)", "main"}}));
}

TEST_F(Dispatch, TheSecondSlotsTransfersNeedItsOwnTrust) {
    secondTabletReady();
    fakes.pairing->transfers = true;  // the primary's permission does not count for the slot
    sendFromSecondary(M::transfer(textPacket(), {}));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logged("[传输] ⛔️ 未配对的设备试图传输（op=text）⇒ 已丢弃"));
    // Opens the slot's own permission. The packet refused before is not delivered late: the
    // journal then shows one receive, for the packet sent after this line, and both calls name the
    // secondary side.
    fakes.secondary->readyForTransfer = true;
    sendFromSecondary(M::transfer(textPacket(), {}));
    sendFromSecondary(M::transferSync({}));
    EXPECT_EQ(calls(),
              (Calls{{"transfer.receive(0,t-1,0,secondary)", "main"}, {"transfer.sync(0,secondary)", "main"}}));
}

TEST_F(Dispatch, WhatTheSecondSlotPassesOnSpeaksForItsOwnTablet) {
    secondTabletReady();
    // The pairing side is told whose withdrawal this is by the id of the slot's tablet, where the
    // table's row for the primary shows "-".
    sendFromSecondary(M::trustRevoke({"SECOND-ID", ""}));
    EXPECT_EQ(calls(), (Calls{{"pairing.handle(trustRevoke,0,SECOND-ID)", "main"}}));
    // From here the slot has no tablet, so a message still under way from it must not reach the
    // pairing side. The journal is cleared so that the check below speaks of this late message
    // alone.
    hub->noteSecondaryDisconnected();
    fakes.journal.clear();
    sendFromSecondary(M::trustRevoke({"SECOND-ID", ""}));
    EXPECT_TRUE(calls().empty());
}

// No owner is set and no second tablet is connected, so both displays get "-", the journal's sign
// for no id, and the handshake is still made.
TEST_F(Dispatch, AnUnknownOwnerIsNoOwner) {
    fakes.pairing->allows = true;
    send(M::displayRequest());
    sendFromSecondary(M::displayRequest());
    EXPECT_EQ(calls(), (Calls{{"display.handshake(-)", "link"}, {"secondDisplay.handshake(-)", "main"}}));
}

TEST_F(Dispatch, AProvenButUnpairedTabletMayNotTransfer) {
    // Payloads allowed, transfers not: the refused transfer leaves both lines.
    fakes.pairing->allows = true;
    // Two messages are refused, but each of the two lines below is counted once: transferSync must
    // not write the line about op=text or repeat the one about transfer.
    send(M::transfer(textPacket(), {}));
    send(M::transferSync({}));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(loggedCount("[传输] ⛔️ 未配对的设备试图传输（op=text）⇒ 已丢弃"), 1u);
    EXPECT_EQ(loggedCount("[配对] 🔒 未通过验证的对端 → transfer 已被丢弃（完成配对后自动恢复）"), 1u);
}

TEST_F(Dispatch, AVolumeTheDeviceCannotSetAnswersNothing) {
    fakes.pairing->allows = true;
    send(M::volumeSet(0.8f));
    // The answer carries the level the fake reports as applied, 0.25, and not the 0.8 asked for.
    // The dispatcher keeps the same state as the last one sent.
    EXPECT_EQ(*sentToTablet().at(0).as<VolumeState>(), (VolumeState{0.25f, false}));
    EXPECT_EQ(dispatcher->lastSentVolume(), (VolumeState{0.25f, false}));
    // With no applied level the fake stands for a device that refused the change.
    fakes.volume->applied.reset();
    send(M::volumeSet(0.3f));
    // sentToTablet() hands over what was written since its previous call; the first answer was
    // taken above and does not count here. The remembered volume stays at 0.25, because nothing
    // new was sent.
    EXPECT_TRUE(sentToTablet().empty());
    EXPECT_TRUE(logged("声音：设定音量失败"));
    EXPECT_EQ(dispatcher->lastSentVolume(), (VolumeState{0.25f, false}));
}

TEST_F(Dispatch, TheInputSourceSwitchAnswersFromTheMainQueue) {
    fakes.pairing->allows = true;
    send(M::switchInputSource());
    const auto sent = sentToTablet();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].as<InputSourceInfo>(), (InputSourceInfo{true, "拼音"}));
    // The dispatcher remembers what it last told the tablet, and this must match the answer just
    // read.
    EXPECT_EQ(dispatcher->lastSentIsChinese(), true);
}

TEST_F(Dispatch, AppLanguageTakesOnlyTheExactRawValues) {
    fakes.pairing->allows = true;
    send(M::appLanguage("English"));
    // The language is shared state behind LMText, which is not told it by the caller. This check
    // has to come before the valid value is sent, while the text is still untranslated.
    EXPECT_EQ(LMText("允许"), "允许");
    send(M::appLanguage("english"));
    EXPECT_EQ(LMText("允许"), "Allow");
    // "Fill" is not a raw value either, and with trust given the empty journal shows that the
    // spelling stopped it, not the gate.
    send(M::displayMirrorFit("Fill"));
    EXPECT_TRUE(calls().empty());
}

// Needs no trust, so no permission is set. An app without an icon still gets its answer, with the
// app's id and no bytes, so the tablet can tell it from a request that got lost.
TEST_F(Dispatch, AnIconlessAppIsAnsweredWithEmptyBytes) {
    send(M::requestAppIcon("com.example.none"));
    fakes.touchBar->icon = platform::Bytes{0x89, 0x50};
    send(M::requestAppIcon("com.example.some"));
    const auto sent = sentToTablet();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(*sent[0].as<AppIcon>(), (AppIcon{"com.example.none", {}}));
    EXPECT_EQ(*sent[1].as<AppIcon>(), (AppIcon{"com.example.some", {0x89, 0x50}}));
}

TEST_F(Dispatch, SpectrumFramesFollowATrustedRequestOnly) {
    send(M::audioSpectrumRequest(true));
    // A refused request must not even install the callback, or frames could start to flow as soon
    // as the tap runs.
    EXPECT_FALSE(fakes.spectrumTap->onFrame);
    fakes.pairing->allows = true;
    send(M::audioSpectrumRequest(true));
    // Asserted, because the test calls this callback next.
    ASSERT_TRUE(fakes.spectrumTap->onFrame);
    AudioSpectrum frame({1, 2, 3}, 2, 1, true, 120);
    fakes.spectrumTap->onFrame(frame);
    // The frame is passed on through the executor and is not written inside the callback, so the
    // queues have to run before the answer can be read.
    executor.runUntilIdle();
    const auto sent = sentToTablet();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].as<AudioSpectrum>(), frame);
}

TEST_F(Dispatch, FocusModesAreBuiltOnTheGlobalQueueAndAnsweredFromMain) {
    fakes.pairing->allows = true;
    // The table proves the queue of the reading; this looks at the one answer, which must hold
    // both lines in the fake's order.
    send(M::requestList(ListKind::focusModes));
    const auto sent = sentToTablet();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].as<ListPayload>(), (ListPayload{ListKind::focusModes, {"勿扰模式", "工作"}}));
}

TEST_F(Dispatch, ShortcutCentreLinesEscapeThePeersTexts) {
    fakes.pairing->allows = true;
    ShortcutsCenterEnvelope e = envelope("run");
    e.id = "a\nb";
    ShortcutsCenterItem item;
    item.name = "x\ty";
    e.item = item;
    send(M::shortcutsCenter(e));
    // The line feed in the id and the tab in the item name must appear as a backslash and a
    // letter. Written raw, a peer's text could break the entry into two and make the second half
    // look like a line of its own.
    EXPECT_TRUE(logged("快捷指令中心：收到 op=run id=a\\nb item=x\\ty"));
}

// Four outcomes, told apart in the log: no target leaves the tap to its native behaviour, an
// unreadable target does nothing, and a shortcut logs either its result or a fixed text when it
// returned none.
TEST_F(Dispatch, GestureTapLines) {
    fakes.pairing->allows = true;
    send(M::gestureTap({GestureTapKind::threeFingerTap, 0, ""}));
    EXPECT_TRUE(logged("手势轻点：gesture=2 没有绑定目标，走原生行为"));
    send(M::gestureTap({GestureTapKind::twoFingerTap, 0, "what?"}));
    EXPECT_TRUE(logged("手势轻点：target「what?」认不出来，这一下不做任何事"));
    send(M::gestureTap({GestureTapKind::twoFingerTap, 0, GestureTapTarget::encodeShortcut("晨报")}));
    EXPECT_TRUE(logged("手势轻点：晨报 → （已执行）"));
    fakes.shortcuts->gestureResult = "完成";
    send(M::gestureTap({GestureTapKind::twoFingerTap, 0, GestureTapTarget::encodeShortcut("晨报")}));
    EXPECT_TRUE(logged("手势轻点：晨报 → 完成"));
}

// --------------------------------------------------------------------------------------------

class DebugLines : public DispatchFixture {
protected:
    // Passes true as the debug switch, which the fixture's send() leaves off, and then drains the
    // queues so that a line written there is seen too.
    void debugSend(const LumaroMessage& message) {
        hub->process(message, true, MacServerManager::InboundTransport::tcp);
        executor.runUntilIdle();
    }
};

TEST_F(DebugLines, KeysNameTheActionAndNeverTheKey) {
    fakes.pairing->allows = true;
    debugSend(M::keyEvent({0x1E, KeyAction::down}));
    debugSend(M::keyCombo({0x09, ShortcutModifiers(0x100000), "粘贴密码"}));
    ASSERT_EQ(debugLines.size(), 2u);
    EXPECT_EQ(debugLines[0], "[Lumaro] recv keyEvent down");
    EXPECT_EQ(debugLines[1], "[Lumaro] recv keyCombo press");
    // A key code or a shortcut's label in the log would let a reader piece together what was
    // typed. The code 0x1E and the label sent above are therefore searched for in both lines.
    for (const auto& line : debugLines) {
        EXPECT_EQ(line.find("1E"), std::string::npos);
        EXPECT_EQ(line.find("粘贴密码"), std::string::npos);
    }
}

TEST_F(DebugLines, AreWrittenOnlyForAdmittedMessagesAndBeforeTheAction) {
    debugSend(M::touchDelta({1, 1}));
    EXPECT_TRUE(debugLines.empty());
    fakes.pairing->allows = true;
    // The line reports the accessibility state next to the movement, so a pointer that doesn't
    // move can be told from a message that never came. The refused message before it has left no
    // line, and the floats print in short form, 0.1 and -2.5.
    fakes.accessibility->trusted = false;
    debugSend(M::touchDelta({0.1f, -2.5f}));
    EXPECT_EQ(debugLines, (std::vector<std::string>{"[Lumaro] recv touchDelta dx=0.1 dy=-2.5 trusted=false"}));
}

// The message is admitted here, so the missing line is due to the switch and not to the gate.
TEST_F(DebugLines, NoLinesWithoutTheSwitch) {
    fakes.pairing->allows = true;
    send(M::keyEvent({0x04, KeyAction::up}));
    EXPECT_TRUE(debugLines.empty());
}

}  // namespace
