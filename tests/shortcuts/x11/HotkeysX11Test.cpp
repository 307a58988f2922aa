#include <gtest/gtest.h>

#include <algorithm>

#include "platform/linux/x11/X11GlobalHotkeys.h"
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

namespace {

using lumaro::test::XKeyWindowProcess;
using platform::x11::XConnection;

constexpr uint64_t kOption = 0x80000;

// The presets' hotkeys grabbed on a private Xvfb with openbox, pressed through XTest while the
// key window (a process of its own) has the focus.
class HotkeysX11Test : public lumaro::test::XvfbOpenboxSuite {
protected:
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
    void TearDown() override {
        center.reset();
        global.reset();
        executor.runUntilIdle();
    }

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
    void rebind(const std::map<std::string, std::string>& changed) {
        auto items = ShortcutsCenterController::presets();
        for (auto& item : items) {
            const auto& bindings = ShortcutsCenterController::defaultBindings();
            if (auto it = bindings.find(item.id); it != bindings.end()) item.binding = it->second;
            if (auto it = changed.find(item.id); it != changed.end()) item.binding = it->second;
        }
        center->rebuild(items);
    }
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
        executor.runUntil([] { return false; }, 0.3);
    }
    size_t windowPresses(uint16_t code) {
        const unsigned keycode = keys->keycodeFor(code);
        window->read(0.3, [] { return false; });
        return static_cast<size_t>(std::count_if(window->keys().begin(), window->keys().end(),
                                                 [&](const auto& k) { return k.press && k.keycode == keycode; }));
    }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log;
    std::unique_ptr<XKeyWindowProcess> window;
    std::unique_ptr<platform::x11::X11KeyEventSink> keys;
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
    press(18, kOption);
    settle(2);
    press(57, 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"builtin.work", "builtin.work"}));
    EXPECT_EQ(windowPresses(18), 0u);
    // Rebound to ⌥7: Alt+1 reaches the window again, Alt+7 runs the preset.
    rebind({{"builtin.work", "⌥7"}});
    ASSERT_TRUE(global->waitApplied());
    press(18, kOption);
    EXPECT_EQ(windowPresses(18), 1u);
    press(26, kOption);
    settle(3);
    EXPECT_EQ(ran.back(), "builtin.work");
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(HotkeysX11Test, AChordAnotherClientHoldsIsLoggedAndTheRestWork) {
    Display* d = probe->display();
    const unsigned two = keys->keycodeFor(19);
    XGrabKey(d, static_cast<int>(two), Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    startHotkeys();
    EXPECT_EQ(global->grabbedChords().size(), 5u);
    EXPECT_EQ(log.countContaining("快捷指令中心：热键 keyCode=19 flags=0x80000 已被别的程序占用（BadAccess），跳过"), 1u);
    press(20, kOption);
    settle(1);
    EXPECT_EQ(ran, std::vector<std::string>{"builtin.entertain"});
}

}  // namespace
