#include "input/gestures/GestureChords.h"

#include <gtest/gtest.h>

#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/RecordingPointerEventSink.h"

namespace {

namespace Flag = platform::ModifierFlag;
using K = LinuxChord::Kind;

TEST(GestureChords, EveryGestureChordHasItsLinuxForm) {
    const uint64_t arrow = Flag::control | Flag::function;
    struct Case { uint16_t key; uint64_t flags; K kind; uint16_t linuxKey; uint64_t linuxFlags; int desktop; };
    const Case cases[] = {
        {24, Flag::command, K::keys, 24, Flag::control, 0},                // Ctrl+equal
        {27, Flag::command, K::keys, 27, Flag::control, 0},                // Ctrl+minus
        {15, Flag::command, K::keys, 15, Flag::control, 0},                // Ctrl+R
        {37, Flag::command, K::keys, 15, Flag::control | Flag::shift, 0},  // Ctrl+Shift+R
        {30, Flag::command, K::keys, 124, Flag::option, 0},                // Alt+Right
        {33, Flag::command, K::keys, 123, Flag::option, 0},                // Alt+Left
        {9, Flag::command, K::keys, 9, Flag::control, 0},                  // Ctrl+V
        {126, arrow, K::keys, 55, 0, 0},                                   // Super_L tap
        {124, arrow, K::desktop, 0, 0, 1},
        {123, arrow, K::desktop, 0, 0, -1},
        {125, arrow, K::nothing, 0, 0, 0},                                 // App Exposé
        {2, Flag::control | Flag::command, K::nothing, 0, 0, 0},           // look-up
        {124, 0, K::keys, 124, 0, 0},
        {123, Flag::shift, K::keys, 123, Flag::shift, 0},
        {8, Flag::command, K::nothing, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const LinuxChord chord = linuxChordFor(c.key, c.flags);
        EXPECT_EQ(chord.kind, c.kind) << c.key << "/" << c.flags;
        EXPECT_EQ(chord.keyCode, c.linuxKey) << c.key;
        EXPECT_EQ(chord.flags, c.linuxFlags) << c.key;
        EXPECT_EQ(chord.desktopStep, c.desktop) << c.key;
    }
}

class CountingDesktops final : public DesktopSwitcher {
public:
    bool step(int delta) override {
        steps.push_back(delta);
        return true;
    }
    std::vector<int> steps;
};

TEST(GestureChords, LinuxPosterPostsKeysScrollsAndDesktopSteps) {
    platform::RecordingKeyEventSink keys;
    platform::RecordingPointerEventSink pointer;
    CountingDesktops desktops;
    LinuxGesturePoster poster(keys, pointer, desktops);
    poster.press(24, Flag::command);
    poster.press(124, Flag::control | Flag::function);
    poster.press(125, Flag::control | Flag::function);
    poster.key({55, true, Flag::command, platform::EventSourceKind::none});
    platform::ScrollEvent zoom;
    zoom.wheel1 = 52;
    zoom.flags = Flag::command;
    poster.scroll(zoom);
    poster.key({55, false, 0, platform::EventSourceKind::none});
    const auto strokes = keys.strokes();
    ASSERT_EQ(strokes.size(), 4u);
    EXPECT_EQ(strokes[0], (platform::KeyStroke{24, true, Flag::control}));
    EXPECT_EQ(strokes[1], (platform::KeyStroke{24, false, 0}));
    EXPECT_EQ(strokes[2], (platform::KeyStroke{59, true, Flag::control}));  // Control_L holds the zoom
    EXPECT_EQ(strokes[3], (platform::KeyStroke{59, false, 0}));
    EXPECT_EQ(desktops.steps, std::vector<int>{1});
    ASSERT_EQ(pointer.scrolls().size(), 1u);
    EXPECT_EQ(pointer.scrolls()[0].wheel1, 52);
    EXPECT_EQ(pointer.scrolls()[0].flags, 0u);

    // A key down that cannot be made is not followed by its key up.
    keys.clear();
    keys.refuse(9);
    poster.press(9, Flag::command);
    EXPECT_TRUE(keys.strokes().empty());
}

}  // namespace
