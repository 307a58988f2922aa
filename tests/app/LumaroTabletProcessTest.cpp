// The built app as a paired tablet meets it: a private Xvfb with openbox and a key window of
// another process in front, the app started with a temporary home that already trusts the
// tablet, and the tablet on a loopback socket doing its real greeting and proof.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TrustedTabletApp.h"
#include "support/XKeyWindowProcess.h"

namespace {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;

class LumaroTabletProcessTest : public TrustedTabletAppTest {
protected:
    void SetUp() override {
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        startTrustedApp(options);
        if (!started()) return;
        // The key window comes up last, so it holds the focus over the app's own window.
        window = std::make_unique<lumaro::test::XKeyWindowProcess>(LUMARO_KEY_WINDOW, server->displayName());
        ASSERT_TRUE(window->waitReady()) << "the key window did not take the focus";
    }
    void TearDown() override { stopApp(); }

    bool isDown(KeySym sym) {
        char keys[32] = {};
        XQueryKeymap(probe, keys);
        const KeyCode code = XKeysymToKeycode(probe, sym);
        return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
    }
    bool anyModifierDown() {
        for (const KeySym sym :
             {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Super_L, XK_Super_R}) {
            if (isDown(sym)) return true;
        }
        return false;
    }
    // The key window's events of `sym` (presses and releases), reading for up to `seconds`
    // until `count` of them arrived.
    std::vector<lumaro::test::XKeyWindowProcess::Key> eventsOf(KeySym sym, size_t count, double seconds) {
        const KeyCode code = XKeysymToKeycode(probe, sym);
        const auto matching = [&] {
            std::vector<lumaro::test::XKeyWindowProcess::Key> out;
            for (const auto& k : window->keys()) {
                if (k.keycode == code) out.push_back(k);
            }
            return out;
        };
        window->read(seconds, [&] { return matching().size() >= count; });
        return matching();
    }

    std::unique_ptr<lumaro::test::XKeyWindowProcess> window;
};

// ⌘C from the tablet is the desktop's copy, Ctrl+C, and leaves no modifier held on the server.
TEST_F(LumaroTabletProcessTest, KeyComboCommandCArrivesAsControlCAndLeavesNoModifierDown) {
    ASSERT_TRUE(link->send(M::keyCombo({8, ShortcutModifiers::command, "复制"})));
    const auto c = eventsOf(XK_c, 2, 10.0);
    ASSERT_EQ(c.size(), 2u) << "Ctrl+C did not reach the key window";
    EXPECT_TRUE(c[0].press);
    EXPECT_EQ(c[0].text, "\x03") << "the C went out without Control";
    EXPECT_TRUE(eventsOf(XK_Super_L, 1, 0.3).empty()) << "Command went out as Super";
    window->read(0.5, [] { return false; });
    EXPECT_FALSE(anyModifierDown());
}

// ⌘C typed on the tablet's keyboard key by key is the desktop's copy as well: Command held back,
// C with Control, and no Super on its way.
TEST_F(LumaroTabletProcessTest, CommandCTypedAsKeyEventsArrivesAsControlC) {
    constexpr uint16_t kLeftCommand = 0xE3;  // HID usages
    constexpr uint16_t kC = 6;
    ASSERT_TRUE(link->send(M::keyEvent({kLeftCommand, KeyAction::down})));
    ASSERT_TRUE(link->send(M::keyEvent({kC, KeyAction::down})));
    ASSERT_TRUE(link->send(M::keyEvent({kC, KeyAction::up})));
    ASSERT_TRUE(link->send(M::keyEvent({kLeftCommand, KeyAction::up})));
    const auto c = eventsOf(XK_c, 2, 10.0);
    ASSERT_EQ(c.size(), 2u) << "Ctrl+C did not reach the key window\n" << appLog();
    EXPECT_TRUE(c[0].press);
    EXPECT_EQ(c[0].text, "\x03") << "the C went out without Control";
    EXPECT_TRUE(eventsOf(XK_Super_L, 1, 0.3).empty()) << "Command went out as Super";
    window->read(0.5, [] { return false; });
    EXPECT_FALSE(anyModifierDown());
}

// A key the tablet holds when its link drops is let go of.
TEST_F(LumaroTabletProcessTest, AKeyHeldAtLinkLossIsReleased) {
    ASSERT_TRUE(link->send(M::keyEvent({4, KeyAction::down})));  // HID usage 4: the A key
    ASSERT_FALSE(eventsOf(XK_a, 1, 10.0).empty()) << "the A key did not go down";
    EXPECT_TRUE(isDown(XK_a));
    link.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (isDown(XK_a) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(isDown(XK_a));
    EXPECT_FALSE(anyModifierDown());
}

}  // namespace
