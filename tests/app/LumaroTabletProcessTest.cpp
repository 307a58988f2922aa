// The built app as a paired tablet meets it: a private Xvfb with openbox and a key window of
// another process in front, the app started with a temporary home that already trusts the
// tablet, and the tablet on a loopback socket doing its real greeting and proof.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/OfflineWeather.h"
#include "support/RequireServer.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/XKeyWindowProcess.h"
#include "support/XvfbServer.h"

namespace {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;

class LumaroTabletProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        server = lumaro::test::XvfbServer::start(options, &reason);
        LUMARO_REQUIRE_SERVER(server, reason);
        pointWeatherAtLoopback();
        trustTheTablet();
        probe = XOpenDisplay(server->displayName().c_str());
        ASSERT_NE(probe, nullptr);
        startApp();
        ASSERT_GT(pid, 0);
        const std::string portFile = home / "Library/Application Support/Corvix/server-port";
        std::string port;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (port.empty() && std::chrono::steady_clock::now() < deadline) {
            port = platform::files::readFile(portFile).value_or("");
            if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(port.empty()) << "no port file";
        link = TabletTestPeer::connect(static_cast<uint16_t>(std::stoi(port)), 10.0);
        ASSERT_TRUE(link);
        ASSERT_TRUE(link->send(M::identityHello(tablet.hello())));
        const auto hello = link->receiveKind(Kind::identityHello, 10.0);
        ASSERT_TRUE(hello);
        ASSERT_TRUE(link->send(M::identityProof(tablet.proofOver(hello->as<IdentityHello>()->nonce))));
        // A gated request answered: the gate is open for this tablet. The proof is checked on
        // the app's main queue, so a request sent at once may still meet the shut gate.
        bool open = false;
        for (int attempt = 0; attempt < 20 && !open; ++attempt) {
            ASSERT_TRUE(link->send(M::requestList(ListKind::switchableApps)));
            open = link->receiveKind(Kind::listPayload, 0.5).has_value();
        }
        ASSERT_TRUE(open) << "the gate did not open\n" << appLog();
        // The key window comes up last, so it holds the focus over the app's own window.
        window = std::make_unique<lumaro::test::XKeyWindowProcess>(LUMARO_KEY_WINDOW, server->displayName());
        ASSERT_TRUE(window->waitReady()) << "the key window did not take the focus";
    }
    void TearDown() override {
        link.reset();
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (probe) XCloseDisplay(probe);
    }

    std::string appLog() { return platform::files::readFile(home / "Desktop/自制软件/lumaro_gesture.log").value_or(""); }

    // The trust store of the home holds this tablet, as after an earlier pairing.
    void trustTheTablet() {
        platform::FileSettings settings(home / "Library/Preferences/com.lumaro.mac.json");
        const nlohmann::json peers = nlohmann::json::array({{{"deviceID", tablet.deviceID()},
                                                             {"displayName", tablet.displayName()},
                                                             {"fingerprint", tablet.fingerprint()},
                                                             {"role", 2},
                                                             {"pairedAt", 1'800'000'000.0}}});
        const std::string text = peers.dump();
        settings.setData("lm.trust.peers", platform::Bytes(text.begin(), text.end()));
    }

    void startApp() {
        const std::string display = server->displayName();
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string runtime = home / "run";
            ::mkdir(runtime.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus")).c_str(), 1);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("LUMARO_DEBUG", "1", 1);  // every log line, for a failure's message
            ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:strict_string_checks=0", 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execl(LUMARO_BINARY, LUMARO_BINARY, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    bool isDown(KeySym sym) {
        char keys[32] = {};
        XQueryKeymap(probe, keys);
        const KeyCode code = XKeysymToKeycode(probe, sym);
        return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
    }
    bool anyModifierDown() {
        for (const KeySym sym : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Super_L,
                                 XK_Super_R}) {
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

    std::unique_ptr<lumaro::test::XvfbServer> server;
    TempHome home;
    TabletIdentity tablet;
    std::unique_ptr<lumaro::test::XKeyWindowProcess> window;
    Display* probe = nullptr;
    pid_t pid = -1;
    std::unique_ptr<TabletTestPeer> link;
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
