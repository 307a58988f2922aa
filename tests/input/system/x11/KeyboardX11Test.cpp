// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break gtest's own headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "input/system/InputSourceSwitcher.h"
#include "input/system/KeyboardController.h"
#include "input/system/RemoteInputWake.h"
#include "net/HubFakes.h"
#include "net/LoopbackTabletHub.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/linux/SystemInterfaceLister.h"
#include "platform/linux/x11/X11KeyEventSink.h"
#include "platform/linux/x11/X11Keyboard.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/XConnection.h"
#include "platform/sim/FixedScreenLockState.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/RequireServer.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "support/XKeyWindowProcess.h"
#include "support/XvfbServer.h"

namespace {

using lumaro::test::XKeyWindowProcess;
using lumaro::test::XvfbServer;
using platform::x11::XConnection;
using M = LumaroMessage;

// A tablet whose gate is open types through the hub into the real keyboard controller, which
// posts through XTest on a private Xvfb; the key window prints what arrives.
class KeyboardX11Test : public ::testing::Test {
protected:
    // Builds the chain from its far end: server, focused key window, X backends, keyboard
    // controller, and last the hub with the tablet dialled in. A failed ASSERT leaves the later
    // members empty, which TearDown has to cope with.
    void SetUp() override {
        std::string reason;
        XvfbServer::Options options;
        options.windowManager = true;
        server = XvfbServer::start(options, &reason);
        LUMARO_REQUIRE_SERVER(server, reason);
        window = std::make_unique<XKeyWindowProcess>(LUMARO_KEY_WINDOW, server->displayName());
        // Keys posted through XTest go to whichever window has the focus, so nothing may be sent
        // before the key window holds it.
        ASSERT_TRUE(window->waitReady()) << "the key window did not take the focus";
        // The probe is a connection apart from the sink's, so isDown asks the server itself and
        // not the code under test.
        probe = XConnection::open(server->displayName(), &reason);
        ASSERT_TRUE(probe) << reason;
        sink = platform::x11::X11KeyEventSink::make(XConnection::open(server->displayName()), &reason);
        ASSERT_TRUE(sink) << reason;
        modifiers = std::make_unique<platform::x11::X11ModifierState>(XConnection::open(server->displayName()));
        // The delays the repeat test expects are these values divided by 60: 15 / 60 = 0.25 s
        // before the first repeat and 3 / 60 = 0.05 s between repeats.
        preferences.set("InitialKeyRepeat", 15);
        preferences.set("KeyRepeat", 3);
        // The controller gets the real clock and an executor of its own, so a held key repeats in
        // real time although the hub runs on the test clock.
        keyboard = KeyboardController::make({platform::RealClock::shared(),
                                             keyboardExecutor,
                                             *sink,
                                             *modifiers,
                                             preferences,
                                             [] { return true; },
                                             [] { return false; },
                                             {},
                                             {},
                                             {}});

        sources = std::make_unique<platform::x11::XkbInputSources>(XConnection::open(server->displayName()));
        switcher = std::make_shared<InputSourceSwitcher>(InputSourceSwitcher::Environment{
            *sources, *sink, [] { return true; },
            [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }});

        // Opens the gate: the fake pairing has to allow the tablet before its keys can count.
        fakes.pairing->allows = true;
        auto services = fakes.services();
        // The hub's other services stay fakes; the keyboard and the input sources are replaced by
        // the real ones before the hub is made from the set.
        services.keyboard = keyboard;
        services.inputSources = switcher;
        hub = makeLoopbackHub(clock, executor, network, bonjour, services, home.path());
        // Installed before the hub starts and the tablet dials, so that the first message already
        // finds its dispatcher.
        dispatcher = MacInboundDispatcher::install(hub);
        // A failed ASSERT inside the helper would return from the helper alone; the wrapper makes
        // it end SetUp as well.
        ASSERT_NO_FATAL_FAILURE(startHubAndDial(*hub, executor, tablet));
        // The tests send keys straight away, so SetUp does not finish until the hub has taken the
        // tablet as its primary connection.
        ASSERT_TRUE(executor.runUntil([&] { return hub->primaryConnection() != nullptr; }));
    }
    // Also runs after a SetUp that stopped halfway, hence the check for a hub. The tablet goes
    // first, then the hub stops and its queue is drained while everything its work may use is
    // still there; the keyboard is let go of last.
    void TearDown() override {
        tablet.reset();
        if (hub) {
            hub->stop();
            hub.reset();
            executor.runUntilIdle();
        }
        keyboard.reset();
    }

    // The ASSERT leaves this helper only: after a failed send the test is marked as failed but
    // carries on.
    void send(uint16_t usage, bool down) {
        ASSERT_TRUE(tablet->send(M::keyEvent({usage, down ? KeyAction::down : KeyAction::up})));
    }
    // Runs the hub's queues and reads the window for `seconds`, or until `enough` holds.
    template <class Enough>
    void pump(double seconds, Enough enough) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The hub's queues and the window's output are served in turn, 2 ms and 3 ms at a time,
        // because a key has to pass through the first to show up in the second. The condition is
        // tested before each turn, so one that already holds costs no time.
        while (!enough() && std::chrono::steady_clock::now() < deadline) {
            executor.runUntil([] { return false; }, 0.002);
            window->read(0.003, [] { return false; });
        }
    }
    void pump(double seconds) {
        pump(seconds, [] { return false; });
    }
    // The next input-source report the tablet gets, running the hub's queues meanwhile.
    std::optional<InputSourceInfo> nextInputSource(double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runUntil([] { return false; }, 0.002);
            // Messages of other types are read and dropped here, so a test that needs one of them
            // has to receive it before calling this.
            if (auto m = tablet->receive(0.002)) {
                if (const auto* info = m->as<InputSourceInfo>()) return *info;
            }
        }
        // An empty result does not equal any expected report, so a timeout fails the caller's
        // comparison without a check of its own.
        return std::nullopt;
    }
    // The server returns 256 key states as 32 bytes, one bit per keycode: code 38 is byte 38 / 8 =
    // 4, bit 38 % 8 = 6. A keysym without a key gives code 0, which no key uses since X keycodes
    // start at 8, and so reads as up.
    bool isDown(KeySym sym) {
        char keys[32] = {};
        XQueryKeymap(probe->display(), keys);
        const KeyCode code = XKeysymToKeycode(probe->display(), sym);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    }
    // Returns releases as well as presses, so one keystroke counts as two entries. It matches on
    // the keycode, not the symbol: asking for XK_a also finds a key that typed "A".
    std::vector<XKeyWindowProcess::Key> pressesOf(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(probe->display(), sym);
        std::vector<XKeyWindowProcess::Key> out;
        for (const auto& k : window->keys()) {
            if (k.keycode == code) out.push_back(k);
        }
        return out;
    }

    // The order of the members matters, as they are destroyed from the bottom up: the hub goes
    // before the keyboard, the keyboard before the sink and modifier state it uses, and the X
    // connections before the server.
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XKeyWindowProcess> window;
    std::unique_ptr<XConnection> probe;
    std::unique_ptr<platform::x11::X11KeyEventSink> sink;
    std::unique_ptr<platform::x11::X11ModifierState> modifiers;
    platform::MemorySettings preferences;
    platform::AsioExecutor keyboardExecutor{1};
    std::shared_ptr<KeyboardController> keyboard;
    std::unique_ptr<platform::x11::XkbInputSources> sources;
    std::shared_ptr<InputSourceSwitcher> switcher;

    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog gestureLog{home.path(), clock, executor};
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    std::unique_ptr<TabletTestPeer> tablet;
};

TEST_F(KeyboardX11Test, ShiftedKeysTypeHelloAndAHeldKeyRepeatsOnOurOwnTimer) {
    // These are USB HID usages: 0xE1 is left Shift and 0x0B is H. Shift is let go of before the
    // other letters, so a modifier that stuck would show as more capitals.
    send(0xE1, true);
    send(0x0B, true);
    send(0x0B, false);
    send(0xE1, false);
    // The usages of e, l, l and o; the double l also shows that two quick strokes of one key are
    // not merged.
    for (uint16_t usage : {0x08, 0x0F, 0x0F, 0x12}) {
        send(usage, true);
        send(usage, false);
    }
    pump(5.0, [&] { return window->typed().size() >= 5; });
    EXPECT_EQ(window->typed(), "Hello");

    // "InitialKeyRepeat" 15 and "KeyRepeat" 3: 0.25 s, then every 0.05 s.
    window->clear();
    send(0x04, true);
    // Holding for 0.7 s leaves room for a first press and about ten repeats, at 0.25 s, 0.30 s and
    // so on. The checks below ask for four presses, so a slow machine still passes.
    pump(0.7);
    send(0x04, false);
    pump(1.0, [&] { return !window->keys().empty() && !window->keys().back().press; });
    // The release just seen may be the first half of a repeat. Another 0.3 s, six repeat
    // intervals, lets the rest arrive and would also show a timer that kept going after the
    // key-up.
    pump(0.3);
    const auto keys = pressesOf(XK_a);
    ASSERT_GE(keys.size(), 6u);
    ASSERT_TRUE(keys.front().press);
    // A repeat reaches the window as a release and a press, as the server's own repeat would.
    std::vector<unsigned long> presses;
    for (const auto& k : keys) {
        if (k.press) presses.push_back(k.time);
    }
    ASSERT_FALSE(keys.back().press);
    const unsigned long releasedAt = keys.back().time;
    EXPECT_GE(releasedAt, presses.back()) << "no press after the key-up";
    EXPECT_NE(releasedAt, 0u);
    ASSERT_GE(presses.size(), 4u);
    // Only a lower bound, 10 ms under the nominal 250: a busy machine may deliver the repeat late,
    // but it must not come early.
    EXPECT_GE(presses[1] - presses[0], 240u) << "first repeat";
    std::vector<double> gaps;
    // Starts at 2 because the step from press 0 to press 1 is the initial delay. With at least
    // four presses there are at least two gaps, so the middle index is valid.
    for (size_t i = 2; i < presses.size(); ++i) gaps.push_back(static_cast<double>(presses[i] - presses[i - 1]));
    std::sort(gaps.begin(), gaps.end());
    // The median ignores a single hiccup: gaps of 49, 50, 51, 50 and 120 sort to 49, 50, 50, 51,
    // 120 and give 50, where the mean would be 64.
    EXPECT_NEAR(gaps[gaps.size() / 2], 50.0, 10.0);
}

// A chord's flags are pressed for its key and let go of once it is posted: after the key-up no
// modifier is down on the server, whatever flags the key-up carried.
TEST_F(KeyboardX11Test, AFlaggedKeyLeavesNoModifierDownOnTheServer) {
    const auto none = platform::EventSourceKind::none;
    const uint64_t shift = platform::ModifierFlag::shift;
    const uint64_t control = platform::ModifierFlag::control;
    ASSERT_TRUE(sink->post({124, true, shift, none}));  // the media seek: Shift+Right both ways
    ASSERT_TRUE(sink->post({124, false, shift, none}));
    // The other way round from the seek: two modifiers go down with the key, and the key-up
    // carries no flags to say what should be let go of.
    ASSERT_TRUE(sink->post({8, true, control | platform::ModifierFlag::option, none}));
    ASSERT_TRUE(sink->post({8, false, 0, none}));
    // Waiting for the last key is enough, since the strokes were posted in order on one
    // connection.
    pump(1.0, [&] { return pressesOf(XK_c).size() >= 2; });
    ASSERT_EQ(pressesOf(XK_Right).size(), 2u);
    ASSERT_EQ(pressesOf(XK_c).size(), 2u);
    // Both sides of Shift and Control are checked, so a modifier left down on either side is
    // found.
    for (const KeySym sym : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Super_L}) {
        EXPECT_FALSE(isDown(sym)) << XKeysymToString(sym);
    }
}

// A modifier the tablet holds stays held across a key whose flags leave it out.
TEST_F(KeyboardX11Test, TheTabletsOwnHeldShiftStaysDownAcrossAnUnflaggedKey) {
    const auto none = platform::EventSourceKind::none;
    // Here Shift is posted as a key in its own right, not as a flag on another key, and that is
    // what makes it held.
    ASSERT_TRUE(sink->post({56, true, platform::ModifierFlag::shift, none}));
    ASSERT_TRUE(sink->post({0, true, 0, none}));
    ASSERT_TRUE(sink->post({0, false, 0, none}));
    pump(1.0, [&] { return pressesOf(XK_a).size() >= 2; });
    ASSERT_FALSE(pressesOf(XK_a).empty());
    // A lower-case letter means Shift did not apply to this key, yet it is down again right after:
    // the sink has to lift it for the stroke and put it back.
    EXPECT_EQ(pressesOf(XK_a).front().text, "a");
    EXPECT_TRUE(isDown(XK_Shift_L));
    ASSERT_TRUE(sink->post({56, false, 0, none}));
    pump(0.2);
    EXPECT_FALSE(isDown(XK_Shift_L));
}

TEST_F(KeyboardX11Test, AClosedTabletLetsGoOfEveryHeldKey) {
    send(0xE1, true);
    send(0x04, true);
    pump(3.0, [&] { return isDown(XK_Shift_L) && isDown(XK_a); });
    // Both keys must be seen down first; otherwise the checks after the close would pass without
    // anything having been released.
    ASSERT_TRUE(isDown(XK_Shift_L) && isDown(XK_a));
    // No key-up is sent from here on, so only the hub's handling of the lost connection can
    // release the keys.
    tablet->close();
    pump(3.0, [&] { return !isDown(XK_Shift_L) && !isDown(XK_a); });
    EXPECT_FALSE(isDown(XK_Shift_L));
    EXPECT_FALSE(isDown(XK_a));
}

TEST_F(KeyboardX11Test, TheWorkspaceSeesTheKeyWindowInFront) {
    platform::x11::X11Workspace workspace(XConnection::open(server->displayName()));
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, window->pid());
    EXPECT_EQ(front->bundleID, std::optional<std::string>("LumaroKeyWindow"));
    const auto apps = workspace.runningApplications();
    EXPECT_NE(std::find(apps.begin(), apps.end(), *front), apps.end());
    const auto windows = workspace.onScreenWindows();
    ASSERT_TRUE(windows);
    ASSERT_FALSE(windows->empty());
    EXPECT_EQ(windows->front().ownerPID, window->pid()) << "front to back";
    ASSERT_TRUE(windows->front().bounds);
    EXPECT_EQ(windows->front().bounds->width, 400);
    EXPECT_EQ(windows->front().bounds->height, 300);
    EXPECT_EQ(workspace.mainDisplayBounds(), (platform::Rect{0, 0, 1440, 900}));

    // To a process that is not in front, the key goes to its window as a sent event.
    ASSERT_TRUE(sink->postToProcess({0, true, 0}, window->pid()));
    ASSERT_TRUE(sink->postToProcess({0, false, 0}, window->pid()));
    pump(2.0, [&] { return window->keys().size() >= 2; });
    EXPECT_EQ(window->typed(), "a");

    // The event's flags decide the server's modifiers; the wake key types nothing.
    window->clear();
    EXPECT_NE(sink->keycodeFor(63), 0u);
    // 0x20000 is the macOS Shift flag, so the first A types a capital and the second, without it,
    // a small one. Key 63 comes last and adds no text.
    for (const platform::KeyStroke& stroke : std::vector<platform::KeyStroke>{
             {0, true, 0x20000}, {0, false, 0x20000}, {0, true, 0}, {0, false, 0}, {63, true, 0}, {63, false, 0}}) {
        ASSERT_TRUE(sink->post(stroke));
    }
    // Six events are three keys down and up, so the wake key does reach the window although it
    // types nothing.
    pump(2.0, [&] { return window->keys().size() >= 6; });
    EXPECT_EQ(window->typed(), "Aa");
    EXPECT_FALSE(isDown(XK_Shift_L));
}

TEST_F(KeyboardX11Test, SwitchInputSourceMovesBetweenTheXkbGroups) {
    // Two layouts are needed for a switch to have somewhere to go, and with just two the second
    // switch leads back to the first.
    ASSERT_EQ(server->run({"setxkbmap", "-layout", "us,ru"}), 0);
    ASSERT_EQ(sources->enabledKeyboardSources().size(), 2u);
    EXPECT_EQ(switcher->currentInputSourceInfo(), (InputSourceInfo{false, "English (US)"}));
    ASSERT_TRUE(tablet->send(M::switchInputSource()));
    // The report is read before the next request goes out, so neither can be taken for the answer
    // to the other.
    EXPECT_EQ(nextInputSource(), (InputSourceInfo{true, "Russian"}));
    ASSERT_TRUE(tablet->send(M::switchInputSource()));
    EXPECT_EQ(nextInputSource(), (InputSourceInfo{false, "English (US)"}));
}

// The display power on a private server of its own.
TEST(KeyboardX11BackendsTest, AForcedScreenSaverReadsAsleepAndOneDeclarationEndsIt) {
    std::string reason;
    auto server = XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    auto probe = XConnection::open(server->displayName(), &reason);
    ASSERT_TRUE(probe) << reason;
    platform::x11::X11DisplayPower power(XConnection::open(server->displayName()));
    EXPECT_FALSE(power.isDisplayAsleep());
    XForceScreenSaver(probe->display(), ScreenSaverActive);
    // Xlib buffers requests. Without the sync, the power object could ask over its own connection
    // before the server had handled this one.
    XSync(probe->display(), False);
    EXPECT_TRUE(power.isDisplayAsleep());

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::FixedScreenLockState unlocked;
    int pokes = 0;
    RemoteInputWake wake({clock, executor, power, unlocked, [&] { ++pokes; }});
    wake.noteRemoteInput();
    executor.runUntilIdle();
    EXPECT_EQ(wake.wakeCount(), 1);
    EXPECT_FALSE(power.isDisplayAsleep()) << "one declaration ends the screen saver";
    // Moves virtual time past the re-check. A display still asleep would call for another
    // declaration, so an unchanged count shows that the first was enough.
    executor.advance(3.0);
    EXPECT_EQ(wake.wakeCount(), 1) << "the re-check found it lit";
}

}  // namespace
