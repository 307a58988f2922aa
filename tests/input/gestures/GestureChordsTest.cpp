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
        // The tablet's key combinations: Command is Control where the desktop's shortcut is.
        {8, Flag::command, K::keys, 8, Flag::control, 0},                  // Ctrl+C
        {6, Flag::command | Flag::shift, K::keys, 6, Flag::control | Flag::shift, 0},
        {43, Flag::command | Flag::function, K::keys, 43, Flag::control, 0},  // Fn bit dropped
        {21, Flag::command | Flag::shift, K::keys, 110, Flag::shift, 0},   // Shift+Print
        {49, Flag::command, K::keys, 55, 0, 0},                            // Spotlight: Super tap
        {48, Flag::command, K::keys, 48, Flag::option, 0},                 // Alt+Tab
        {4, Flag::command, K::nothing, 0, 0, 0},                           // hide: Ctrl+H deletes
        {46, Flag::command, K::nothing, 0, 0, 0},                          // minimise
        {53, Flag::command | Flag::option, K::nothing, 0, 0, 0},           // force quit
        {126, Flag::command, K::nothing, 0, 0, 0},
        {126, arrow | Flag::shift, K::nothing, 0, 0, 0},                   // other ⌃Fn arrows
        // Already in the desktop's form: unchanged, so translating twice is harmless.
        {8, Flag::control, K::keys, 8, Flag::control, 0},
        {110, Flag::shift, K::keys, 110, Flag::shift, 0},
        {55, 0, K::keys, 55, 0, 0},
        {124, Flag::option, K::keys, 124, Flag::option, 0},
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

TEST(GestureChords, TheChordSinkTypesTheDesktopFormAndLetsGoOfWhatItPressed) {
    platform::RecordingKeyEventSink keys;
    CountingDesktops desktops;
    LinuxChordKeySink sink(keys, &desktops);
    const auto none = platform::EventSourceKind::none;
    // ⌘C as the shortcut controller posts it: down with the flags, up without.
    EXPECT_TRUE(sink.post({8, true, Flag::command, none}));
    EXPECT_TRUE(sink.post({8, false, 0, none}));
    // ⇧⌘4's key-up lets go of Print, the key that went out.
    EXPECT_TRUE(sink.post({21, true, Flag::command | Flag::shift, none}));
    EXPECT_TRUE(sink.post({21, false, 0, none}));
    // The exposé keys: ⌃Fn→ steps the desktop, ⌃Fn↓ types nothing, and neither posts a key-up.
    EXPECT_TRUE(sink.post({124, true, Flag::control | Flag::function, none}));
    EXPECT_TRUE(sink.post({124, false, 0, none}));
    EXPECT_TRUE(sink.post({125, true, Flag::control | Flag::function, none}));
    EXPECT_TRUE(sink.post({125, false, 0, none}));
    // The modifier sweep's key-ups go through as they are.
    EXPECT_TRUE(sink.post({55, false, 0, none}));
    const auto strokes = keys.strokes();
    ASSERT_EQ(strokes.size(), 5u);
    EXPECT_EQ(strokes[0], (platform::KeyStroke{8, true, Flag::control}));
    EXPECT_EQ(strokes[1], (platform::KeyStroke{8, false, 0}));
    EXPECT_EQ(strokes[2], (platform::KeyStroke{110, true, Flag::shift}));
    EXPECT_EQ(strokes[3], (platform::KeyStroke{110, false, 0}));
    EXPECT_EQ(strokes[4], (platform::KeyStroke{55, false, 0}));
    EXPECT_EQ(desktops.steps, std::vector<int>{1});

    // A refused key-down reports the refusal, as the raw sink would.
    keys.clear();
    keys.refuse(9);
    EXPECT_FALSE(sink.post({9, true, Flag::command, none}));
}

}  // namespace
