#include <gtest/gtest.h>

#include "input/gestures/GestureChords.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/RecordingPointerEventSink.h"

namespace {

namespace Flag = platform::ModifierFlag;
using K = LinuxChord::Kind;

TEST(GestureChords, EveryGestureChordHasItsLinuxForm) {
    const uint64_t arrow = Flag::control | Flag::function;
    struct Case {
        uint16_t key;
        uint64_t flags;
        K kind;
        uint16_t linuxKey;
        uint64_t linuxFlags;
        int desktop;
    };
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
        {125, arrow, K::nothing, 0, 0, 0},                        // App Exposé
        {2, Flag::control | Flag::command, K::nothing, 0, 0, 0},  // look-up
        {124, 0, K::keys, 124, 0, 0},
        {123, Flag::shift, K::keys, 123, Flag::shift, 0},
        // The tablet's key combinations: Command is Control where the desktop's shortcut is.
        {8, Flag::command, K::keys, 8, Flag::control, 0},  // Ctrl+C
        {6, Flag::command | Flag::shift, K::keys, 6, Flag::control | Flag::shift, 0},
        {43, Flag::command | Flag::function, K::keys, 43, Flag::control, 0},  // Fn bit dropped
        {21, Flag::command | Flag::shift, K::keys, 110, Flag::shift, 0},      // Shift+Print
        {49, Flag::command, K::keys, 55, 0, 0},                               // Spotlight: Super tap
        {48, Flag::command, K::keys, 48, Flag::option, 0},                    // Alt+Tab
        {4, Flag::command, K::window, 0, 0, 0},                               // hide: the desktop's, not Ctrl+H
        {46, Flag::command, K::window, 0, 0, 0},                              // minimise, not Ctrl+M
        {50, Flag::command, K::nothing, 0, 0, 0},                             // ⌘`: no counterpart
        {3, Flag::control | Flag::command, K::keys, 103, 0, 0},               // ⌃⌘F: F11
        {53, Flag::command | Flag::option, K::nothing, 0, 0, 0},              // force quit
        {126, Flag::command, K::nothing, 0, 0, 0},
        {126, arrow | Flag::shift, K::nothing, 0, 0, 0},  // other ⌃Fn arrows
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
    EXPECT_EQ(linuxChordFor(4, Flag::command).window, LinuxChord::Window::hideApp);
    EXPECT_EQ(linuxChordFor(46, Flag::command).window, LinuxChord::Window::minimise);
}

class CountingDesktops final : public DesktopSwitcher {
public:
    bool step(int delta) override {
        steps.push_back(delta);
        return true;
    }
    std::vector<int> steps;
};

class CountingWindows final : public ChordWindowActions {
public:
    void hideFrontApp() override { ++hides; }
    void minimiseFrontWindow() override { ++minimises; }
    int hides = 0;
    int minimises = 0;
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

// Typing on the tablet's keyboard, key by key as the keyboard controller posts it (each key
// with the flags of the modifiers held): Command is held back and a key typed with it goes
// out in its chord's form; Command alone taps Super.
TEST(GestureChords, TypedCommandKeysFollowTheChordTable) {
    const auto none = platform::EventSourceKind::none;
    using S = platform::KeyStroke;
    struct Row {
        const char* name;
        std::vector<S> typed;
        std::vector<S> posted;
        int hides = 0;
    };
    const std::vector<Row> rows = {
        {"⌘C is Ctrl+C",
         {{55, true, Flag::command}, {8, true, Flag::command}, {8, false, Flag::command}, {55, false, 0}},
         {{8, true, Flag::control}, {8, false, Flag::control}}},
        {"a held ⌘C repeats as Ctrl+C",
         {{55, true, Flag::command},
          {8, true, Flag::command},
          {8, true, Flag::command},
          {8, false, Flag::command},
          {55, false, 0}},
         {{8, true, Flag::control}, {8, true, Flag::control}, {8, false, Flag::control}}},
        {"⌘Tab is Alt+Tab",
         {{55, true, Flag::command}, {48, true, Flag::command}, {48, false, Flag::command}, {55, false, 0}},
         {{48, true, Flag::option}, {48, false, Flag::option}}},
        {"⇧⌘4 with Shift typed first is Shift+Print",
         {{56, true, Flag::shift},
          {55, true, Flag::shift | Flag::command},
          {21, true, Flag::shift | Flag::command},
          {21, false, Flag::shift | Flag::command},
          {55, false, Flag::shift},
          {56, false, 0}},
         {{56, true, Flag::shift}, {110, true, Flag::shift}, {110, false, Flag::shift}, {56, false, 0}}},
        {"Command alone taps Super",
         {{55, true, Flag::command}, {55, false, 0}},
         {{55, true, Flag::command}, {55, false, 0}}},
        {"the right Command alone taps its Super",
         {{54, true, Flag::command}, {54, false, 0}},
         {{54, true, Flag::command}, {54, false, 0}}},
        {"⌘H hides the front app once, whatever the repeat",
         {{55, true, Flag::command},
          {4, true, Flag::command},
          {4, true, Flag::command},
          {4, false, Flag::command},
          {55, false, 0}},
         {},
         1},
        {"a key without Command is as typed", {{8, true, 0}, {8, false, 0}}, {{8, true, 0}, {8, false, 0}}},
        {"the sweep's Command key-up goes through", {{55, false, 0}}, {{55, false, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::RecordingKeyEventSink keys;
        CountingDesktops desktops;
        CountingWindows windows;
        LinuxChordKeySink sink(keys, &desktops, &windows, true);
        for (S stroke : row.typed) {
            stroke.source = none;
            EXPECT_TRUE(sink.post(stroke));
        }
        EXPECT_EQ(keys.strokes(), row.posted);
        EXPECT_EQ(windows.hides, row.hides);
    }
}

// The key-ups of a lost link let go of Command without the tap of Super that the user's own
// lift of a lone Command means; a chord held then is let go in its desktop form.
TEST(GestureChords, ALinkLostWithCommandHeldTapsNothing) {
    const auto none = platform::EventSourceKind::none;
    platform::RecordingKeyEventSink keys;
    CountingDesktops desktops;
    CountingWindows windows;
    LinuxChordKeySink sink(keys, &desktops, &windows, true);
    EXPECT_TRUE(sink.post({55, true, Flag::command, none}));
    sink.releasingAll();
    EXPECT_TRUE(sink.post({55, false, 0, none}));
    EXPECT_TRUE(keys.strokes().empty());

    EXPECT_TRUE(sink.post({55, true, Flag::command, none}));
    EXPECT_TRUE(sink.post({8, true, Flag::command, none}));
    sink.releasingAll();
    EXPECT_TRUE(sink.post({8, false, 0, none}));
    EXPECT_TRUE(sink.post({55, false, 0, none}));
    const std::vector<platform::KeyStroke> posted = {{8, true, Flag::control, none}, {8, false, 0, none}};
    EXPECT_EQ(keys.strokes(), posted);

    // The next lone Command is the user's again.
    EXPECT_TRUE(sink.post({55, true, Flag::command, none}));
    EXPECT_TRUE(sink.post({55, false, 0, none}));
    EXPECT_EQ(keys.strokes().size(), 4u);
}

// The posted chords keep their Command key as it is sent (the gestures' zoom holds it), and
// ⌘M minimises the front window.
TEST(GestureChords, PostedChordsReachTheWindowActions) {
    platform::RecordingKeyEventSink keys;
    CountingDesktops desktops;
    CountingWindows windows;
    LinuxChordKeySink sink(keys, &desktops, &windows);
    const auto none = platform::EventSourceKind::none;
    EXPECT_TRUE(sink.post({46, true, Flag::command, none}));
    EXPECT_TRUE(sink.post({46, false, 0, none}));
    EXPECT_TRUE(sink.post({55, true, Flag::command, none}));
    EXPECT_TRUE(sink.post({55, false, 0, none}));
    EXPECT_EQ(windows.minimises, 1);
    EXPECT_EQ(keys.strokes(), (std::vector<platform::KeyStroke>{{55, true, Flag::command}, {55, false, 0}}));
}

}  // namespace
