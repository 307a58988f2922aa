/*
 * Pins the exact console text that InboundDebugLine::describe builds for a message received from a
 * tablet. A table pairs messages with their full expected lines, and smaller tests take one rule
 * each: what a key line leaves out, how peer text is escaped, which kinds give no line, and how
 * floats are printed. The result is optional-like: it compares directly with a string, and is
 * empty for kinds that have no line. No state is shared between the tests, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include "core/protocol/GestureTapTarget.h"
#include "net/InboundDebugLine.h"

namespace {

using M = LumaroMessage;

// The id holds a real line break, so the table row proves that ids are escaped as well as free
// text. chunkBytes agrees with the three-byte body passed beside this packet, which the line shows
// as body=3.
TransferPacket chunk() {
    TransferPacket p;
    p.op = TransferOp::fileChunk;
    p.id = "f\n1";
    p.chunkBytes = 3;
    return p;
}

// Whole lines are compared, so a changed label, separator or field order fails here. Some enums
// print by name (keyEvent up), others by number (haptic style=5, gesture=2), and the gesture's
// flags print in hex. A new row needs the exact text, including the shortest float form: 1e-7f
// gives 1e-07.
TEST(InboundDebugLine, OneLinePerCaseAsTheConsoleShowsIt) {
    const std::vector<std::pair<LumaroMessage, std::string>> rows = {
        {M::ping(7), "[Lumaro] recv ping seq=7"},
        {M::transfer(chunk(), {1, 2, 3}), "[Lumaro] recv transfer op=fileChunk id=f\\n1 body=3"},
        {M::displayMirrorFit("fill"), "[Lumaro] recv displayMirrorFit fill"},
        {M::keyEvent({0x28, KeyAction::up}), "[Lumaro] recv keyEvent up"},
        {M::switchInputSource(), "[Lumaro] recv switchInputSource"},
        {M::scrollDelta({-0.75f, 12}), "[Lumaro] recv scrollDelta dx=-0.75 dy=12"},
        {M::mouseButton({2, KeyAction::down}), "[Lumaro] recv mouseButton 2 down"},
        {M::openTap(), "[Lumaro] recv openTap"},
        {M::tripleTap(), "[Lumaro] recv tripleTap"},
        {M::threeFingerWindowDrag(true), "[Lumaro] recv threeFingerWindowDrag start=true"},
        {M::haptic(HapticStyle::rigid), "[Lumaro] recv haptic style=5"},
        {M::pinch(1e-7f), "[Lumaro] recv pinch delta=1e-07"},
        {M::rotateTwoFinger(false), "[Lumaro] recv rotateTwoFinger cw=false"},
        {M::swipeTwoFingerHorizontal(true), "[Lumaro] recv twoFingerSwipe forward=true"},
        {M::threeFingerTap(), "[Lumaro] recv threeFingerTap"},
        {M::threeFingerSwipeUp(), "[Lumaro] recv threeFingerSwipeUp"},
        {M::threeFingerSwipeDown(), "[Lumaro] recv threeFingerSwipeDown"},
        {M::threeFingerSwipeHorizontal(false), "[Lumaro] recv threeFingerSwipeHorizontal forward=false"},
        {M::systemAction(SystemAction::showDesktop), "[Lumaro] recv systemAction showDesktop"},
        {M::bootAutoLock(true), "[Lumaro] recv bootAutoLock true"},
        {M::appLanguage("english"), "[Lumaro] recv appLanguage english"},
        {M::micWanted(false), "[Lumaro] recv micWanted false"},
        {M::volumeHold(true), "[Lumaro] recv volumeHold holding=true"},
        {M::volumeSet(0.3f), "[Lumaro] recv volumeSet v=0.3"},
        {M::shortcutsCenter(ShortcutsCenterEnvelope{.op = "run"}), "[Lumaro] recv shortcutsCenter op=run"},
        {M::gestureTap({GestureTapKind::threeFingerTap, 0x120200, "shortcut:晨报"}),
         "[Lumaro] recv gestureTap gesture=2 flags=0x120200 target=shortcut:晨报"},
        {M::requestList(ListKind::touchBarApps), "[Lumaro] recv requestList touchBarApps"},
        {M::touchBarCommand(TouchBarCommand(TouchBarCommand::TileWindow{TileAction::rightHalf})),
         "[Lumaro] recv touchBarCommand tileWindow(action: rightHalf)"},
        {M::touchBarCommand(TouchBarCommand(TouchBarCommand::MediaVolume{40})),
         "[Lumaro] recv touchBarCommand mediaVolume(percent: 40)"},
        {M::touchBarCommand(TouchBarCommand(TouchBarCommand::OpenApp{"com.apple.Music"})),
         "[Lumaro] recv touchBarCommand openApp(bundleID: com.apple.Music)"},
        {M::touchBarCommand(TouchBarCommand(TouchBarCommand::MediaPlayPause{})),
         "[Lumaro] recv touchBarCommand mediaPlayPause"},
        {M::listSelect(ListKind::clipboard, 4), "[Lumaro] recv listSelect clipboard index=4"},
        {M::keyCombo({0x31, ShortcutModifiers(0x100000), "Spotlight"}), "[Lumaro] recv keyCombo press"},
        {M::requestFrontmostApp(), "[Lumaro] recv requestFrontmostApp"},
        {M::requestAppIcon("com.apple.Safari"), "[Lumaro] recv requestAppIcon com.apple.Safari"},
        {M::audioSpectrumRequest(true), "[Lumaro] recv audioSpectrumRequest true"},
    };
    // The failure message names the message kind, since the rows carry no name of their own.
    for (const auto& [message, line] : rows)
        EXPECT_EQ(InboundDebugLine::describe(message), line) << name(message.kind());
}

// The second argument of describe is the accessibility state; for a touchDelta it ends the line as
// trusted=true.
TEST(InboundDebugLine, TouchDeltaCarriesTheAccessibilityState) {
    EXPECT_EQ(InboundDebugLine::describe(M::touchDelta({0.1f, -3}), true),
              "[Lumaro] recv touchDelta dx=0.1 dy=-3 trusted=true");
}

// Three different key codes must give the same line, so nothing typed on the tablet can be read
// back from the log.
TEST(InboundDebugLine, KeysNeverShowTheirCodeOrLabel) {
    for (uint16_t code : {uint16_t(0x04), uint16_t(0x1E), uint16_t(0xE1)}) {
        const auto line = *InboundDebugLine::describe(M::keyEvent({code, KeyAction::down}));
        EXPECT_EQ(line, "[Lumaro] recv keyEvent down");
    }
    // The label and the hex form of the code are searched for separately, because either one would
    // tell which keys were pressed.
    const auto combo = *InboundDebugLine::describe(M::keyCombo({0x09, ShortcutModifiers(0x100000), "hunter2"}));
    EXPECT_EQ(combo.find("hunter2"), std::string::npos);
    EXPECT_EQ(combo.find("0x9"), std::string::npos);
}

// The line break inside the peer's text must come out as a backslash and an n. Printed raw, the
// rest of the text would start a line of its own and look like a genuine log entry.
TEST(InboundDebugLine, PeerTextsAreEscaped) {
    EXPECT_EQ(InboundDebugLine::describe(M::appLanguage("x\n[Lumaro] recv forged")),
              "[Lumaro] recv appLanguage x\\n[Lumaro] recv forged");
}

// An empty result means that nothing is to be logged for the kind, which differs from an empty
// line.
TEST(InboundDebugLine, RoutesWithoutALineGiveNothing) {
    for (const auto& m : {M::identityHello({}), M::displayRequest(), M::displayClosed(), M::transferSync({}),
                          M::cursorPosition({}), M::listPayload(ListKind::clipboard, {}), M::pong(1)}) {
        EXPECT_FALSE(InboundDebugLine::describe(m)) << name(m.kind());
    }
}

TEST(InboundDebugLine, FloatsInTheirShortestForm) {
    EXPECT_EQ(InboundDebugLine::shortest(0.1f), "0.1");
    EXPECT_EQ(InboundDebugLine::shortest(-2.5f), "-2.5");
    EXPECT_EQ(InboundDebugLine::shortest(3.0f), "3");
    EXPECT_EQ(InboundDebugLine::shortest(16777216.0f), "16777216");
}

}  // namespace
