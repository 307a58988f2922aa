/*
 * Tests the hotkey center against a private X server over two routes: chords grabbed through
 * X11GlobalHotkeys, and key events sent to a Qt window of the test process itself. In the first
 * two tests a synthetic press goes from the key sink through the X server to either a grab, which
 * makes the center run a preset, or the focused window process. Both routes end in a handler that
 * appends the item's id to a shared list under a mutex. The tests drive the executor until the
 * expected runs have come, then compare the list.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>

#include "platform/linux/qt/QtLocalKeyMonitor.h"
#include "platform/linux/x11/X11GlobalHotkeys.h"
#include "platform/linux/x11/X11HotkeyKeys.h"
#include "platform/linux/x11/X11KeyEventSink.h"
#include "platform/linux/x11/XConnection.h"
#include "platform/sim/VirtualExecutor.h"
#include "shortcuts/HotkeyCenter.h"
#include "shortcuts/ShortcutsCenterController.h"
#include "support/LogCapture.h"
#include "support/RequireServer.h"
#include "support/XKeyWindowProcess.h"
#include "support/XvfbSuite.h"

// Xlib last: its None, Bool and Status are macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib's event-type macro would stand for Qt's QEvent::KeyPress below.
#undef KeyPress

namespace {

using lumaro::test::XKeyWindowProcess;
using platform::x11::XConnection;

// The flags value for a held Alt, the same number the skipped-chord log line prints.
constexpr uint64_t kOption = 0x80000;

// The presets' hotkeys grabbed on a private Xvfb with openbox, pressed through XTest while the
// key window (a process of its own) has the focus.
class HotkeysX11Test : public lumaro::test::XvfbOpenboxSuite {
protected:
    // The window comes first because XTest presses go to whatever has the focus. A failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_, reason_);
        window = std::make_unique<XKeyWindowProcess>(LUMARO_KEY_WINDOW, server_->displayName());
        ASSERT_TRUE(window->waitReady()) << "the key window did not take the focus";
        std::string why;
        keys = platform::x11::X11KeyEventSink::make(XConnection::open(server_->displayName()), &why);
        ASSERT_TRUE(keys) << why;
        probe = XConnection::open(server_->displayName());
        ASSERT_TRUE(probe);
    }
    // The center goes before the grabs it was given, and the executor is drained last, while the
    // fixture members that queued work may touch still exist.
    void TearDown() override {
        center.reset();
        global.reset();
        executor.runUntilIdle();
    }

    // The center gets the grabs in its third slot and no local key monitor in the fourth. Bindings
    // are set before the monitors are installed, and waitApplied holds the test back until the
    // grabs are in place, since an earlier press could still reach the window.
    void startHotkeys(const std::map<std::string, std::string>& changed = {}) {
        std::string why;
        global = platform::x11::X11GlobalHotkeys::open(executor, server_->displayName(), &why);
        ASSERT_TRUE(global) << why;
        center = HotkeyCenter::make({clock, executor, global, nullptr, [this](const ShortcutsCenterItem& item) {
                                         std::lock_guard lock(mutex);
                                         ran.push_back(item.id);
                                         return std::string();
                                     }});
        rebind(changed);
        center->installMonitors();
        executor.runUntilIdle();
        ASSERT_TRUE(global->waitApplied());
    }
    // Starts from the presets each time, so a change made by an earlier call does not carry over.
    // A binding in `changed` wins over the default: {"builtin.work", "⌥7"} moves that one preset
    // and leaves the others on their defaults.
    void rebind(const std::map<std::string, std::string>& changed) {
        auto items = ShortcutsCenterController::presets();
        for (auto& item : items) {
            const auto& bindings = ShortcutsCenterController::defaultBindings();
            if (auto it = bindings.find(item.id); it != bindings.end()) item.binding = it->second;
            if (auto it = changed.find(item.id); it != changed.end()) item.binding = it->second;
        }
        center->rebuild(items);
    }
    // The flags belong to the key going down; the release carries none. Advancing the test clock
    // keeps successive presses a second apart in its time.
    void press(uint16_t code, uint64_t flags) {
        ASSERT_TRUE(keys->post({code, true, flags}));
        ASSERT_TRUE(keys->post({code, false, 0}));
        clock.advance(1.0);
    }
    size_t runs() {
        std::lock_guard lock(mutex);
        return ran.size();
    }
    // Waits for the runs, then a little longer, so a run too many would show.
    void settle(size_t expected) {
        executor.runUntil([&] { return runs() >= expected; }, 10.0);
        // A condition that never holds uses up the whole 0.3 seconds.
        executor.runUntil([] { return false; }, 0.3);
    }
    // The window reports X keycodes, so the code is translated first. Only presses count, so one
    // key stroke gives 1 and not 2. The read leaves time for late events, without which an
    // expected 0 would prove little.
    size_t windowPresses(uint16_t code) {
        const unsigned keycode = keys->keycodeFor(code);
        window->read(0.3, [] { return false; });
        return static_cast<size_t>(std::count_if(window->keys().begin(), window->keys().end(),
                                                 [&](const auto& k) { return k.press && k.keycode == keycode; }));
    }

    platform::TestClock clock;
    // Declared after the clock it is built on, and so destroyed before it.
    platform::VirtualExecutor executor{clock};
    LogCapture log;
    std::unique_ptr<XKeyWindowProcess> window;
    std::unique_ptr<platform::x11::X11KeyEventSink> keys;
    // A connection of its own, which to the server is another client: it takes a chord away in one
    // test and changes the key mapping in another.
    std::unique_ptr<XConnection> probe;
    std::shared_ptr<platform::x11::X11GlobalHotkeys> global;
    std::shared_ptr<HotkeyCenter> center;
    std::mutex mutex;
    std::vector<std::string> ran;
};

TEST_F(HotkeysX11Test, OptionOneRunsTheWorkPresetOnceAndTheFocusedWindowGetsNothing) {
    startHotkeys();
    EXPECT_EQ(global->grabbedChords().size(), 6u);
    press(18, kOption);
    settle(1);
    EXPECT_EQ(ran, std::vector<std::string>{"builtin.work"});
    EXPECT_EQ(windowPresses(18), 0u);
    // With Caps Lock on the grab still holds.
    press(57, 0);
    // X compares a grab's modifiers exactly, so a grab of Alt alone would miss Alt with Lock.
    press(18, kOption);
    settle(2);
    // Toggles Caps Lock off again, so the presses after the rebinding are plain Alt chords.
    press(57, 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"builtin.work", "builtin.work"}));
    EXPECT_EQ(windowPresses(18), 0u);
    // Rebound to ⌥7: Alt+1 reaches the window again, Alt+7 runs the preset.
    rebind({{"builtin.work", "⌥7"}});
    // A press sent before the new grabs are applied could still meet the old one on Alt+1.
    ASSERT_TRUE(global->waitApplied());
    press(18, kOption);
    EXPECT_EQ(windowPresses(18), 1u);
    press(26, kOption);
    // `ran` still holds the two earlier runs, so the third entry is the one from Alt+7.
    settle(3);
    EXPECT_EQ(ran.back(), "builtin.work");
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(HotkeysX11Test, AChordAnotherClientHoldsIsLoggedAndTheRestWork) {
    Display* d = probe->display();
    const unsigned two = keys->keycodeFor(19);
    // Only one client at a time can hold a chord; the second to ask gets BadAccess. XSync makes
    // the server handle this grab before the hotkeys open, otherwise the request could still sit
    // in Xlib's buffer and come too late.
    XGrabKey(d, static_cast<int>(two), Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    startHotkeys();
    // The six default chords less the one the probe holds.
    EXPECT_EQ(global->grabbedChords().size(), 5u);
    EXPECT_EQ(log.countContaining("快捷指令中心：热键 keyCode=19 flags=0x80000 已被别的程序占用（BadAccess），跳过"),
              1u);
    press(20, kOption);
    settle(1);
    EXPECT_EQ(ran, std::vector<std::string>{"builtin.entertain"});
}

// The hotkeys of our own windows under two layouts: the key behind the digit counts, so "⇧1"
// fires on a US keyboard (where it types "!") and "⌥1" on a French one (where the key types
// "&" unless Shift is held).
TEST_F(HotkeysX11Test, ShiftedAndOptionDigitsFireInOurWindowsUnderBothLayouts) {
    // Qt picks its platform plugin while QGuiApplication is constructed, so the variable has to be
    // set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "hotkeys";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QWindow ourWindow;

    std::string why;
    auto positions = platform::x11::X11HotkeyKeys::open(server_->displayName(), &why);
    ASSERT_TRUE(positions) << why;
    // The closure shares ownership of the key table, which therefore lives as long as the monitor
    // can ask it.
    auto local = std::make_shared<platform::qt::QtLocalKeyMonitor>(
        [positions](uint32_t keycode) { return positions->macKeyCode(keycode); });
    // The slot for the grabs is null, so a run can only come through the local monitor.
    center = HotkeyCenter::make({clock, executor, nullptr, local, [this](const ShortcutsCenterItem& item) {
                                     std::lock_guard lock(mutex);
                                     ran.push_back(item.id);
                                     return std::string();
                                 }});
    std::vector<ShortcutsCenterItem> items;
    // Id and binding are the same text, so the recorded ids spell out which of the 18 chords
    // fired.
    for (const char* glyph : {"⇧", "⌥"}) {
        for (int digit = 1; digit <= 9; ++digit) {
            ShortcutsCenterItem item;
            item.id = std::string(glyph) + std::to_string(digit);
            item.name = item.id;
            item.binding = item.id;
            items.push_back(item);
        }
    }
    center->rebuild(items);
    center->installMonitors();
    executor.runUntilIdle();

    Display* d = probe->display();
    const unsigned one = XKeysymToKeycode(d, XK_1);
    ASSERT_NE(one, 0u);
    // The number row runs from the key of "1" to the key of "9" on both layouts.
    const auto pressDigit = [&](int digit, Qt::KeyboardModifier held, int typed) {
        // The native scan code carries the X keycode, as in Qt's own X11 events: digit 9 gives
        // `one` + 8. `typed` is what the layout makes of the key, which must not decide the match.
        QKeyEvent down(QEvent::KeyPress, typed, held, one + static_cast<unsigned>(digit - 1), 0, 0);
        QCoreApplication::sendEvent(&ourWindow, &down);
        executor.runUntilIdle();
        clock.advance(1.0);
    };
    struct Layout {
        const char* name;
        std::vector<KeySym> row;  // unshifted and shifted symbol of each key, "1" to "9"
        Qt::KeyboardModifier held;
        const char* glyph;
        std::vector<int> typed;  // what the key types with that modifier held
    };
    // The order matters: the last entry has an empty row and runs on the French mapping that the
    // entry before it left on the server.
    const std::vector<Layout> layouts{
        {"US, Shift",
         {XK_1, XK_exclam, XK_2, XK_at, XK_3, XK_numbersign, XK_4, XK_dollar, XK_5, XK_percent, XK_6, XK_asciicircum,
          XK_7, XK_ampersand, XK_8, XK_asterisk, XK_9, XK_parenleft},
         Qt::ShiftModifier,
         "⇧",
         {Qt::Key_Exclam, Qt::Key_At, Qt::Key_NumberSign, Qt::Key_Dollar, Qt::Key_Percent, Qt::Key_AsciiCircum,
          Qt::Key_Ampersand, Qt::Key_Asterisk, Qt::Key_ParenLeft}},
        {"French, Alt",
         {XK_ampersand, XK_1, XK_eacute, XK_2, XK_quotedbl, XK_3, XK_apostrophe, XK_4, XK_parenleft, XK_5, XK_minus,
          XK_6, XK_egrave, XK_7, XK_underscore, XK_8, XK_ccedilla, XK_9},
         Qt::AltModifier,
         "⌥",
         {Qt::Key_Ampersand, Qt::Key_Eacute, Qt::Key_QuoteDbl, Qt::Key_Apostrophe, Qt::Key_ParenLeft, Qt::Key_Minus,
          Qt::Key_Egrave, Qt::Key_Underscore, Qt::Key_Ccedilla}},
        {"French, Shift",
         {},
         Qt::ShiftModifier,
         "⇧",
         {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9}},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        if (!layout.row.empty()) {
            std::vector<KeySym> row = layout.row;
            // Two symbols for each of the 9 keycodes from `one` up, 18 in all. Xlib takes a
            // non-const pointer, hence the copy.
            XChangeKeyboardMapping(d, static_cast<int>(one), 2, row.data(), 9);
            XSync(d, False);
        }
        {
            std::lock_guard lock(mutex);
            ran.clear();
        }
        std::vector<std::string> expected;
        for (int digit = 1; digit <= 9; ++digit) {
            pressDigit(digit, layout.held, layout.typed[static_cast<size_t>(digit - 1)]);
            expected.push_back(layout.glyph + std::to_string(digit));
        }
        settle(expected.size());
        // Locked only after settle, which takes the same mutex through runs().
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran, expected);
    }
    // TearDown runs after the test body, when `app` is already gone, so the center is dropped here
    // while the application still exists.
    center.reset();
    executor.runUntilIdle();
}

}  // namespace
