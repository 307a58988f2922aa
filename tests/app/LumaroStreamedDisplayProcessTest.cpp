// The built app as a paired tablet streaming the screen meets it: a private Xvfb at 1000 × 800
// with openbox, the app started with a temporary home that already trusts the tablet, the
// tablet's real greeting and proof on a loopback control link, then a display request and the
// video and cursor connections it is answered with. Input on the stream lands in plain X
// windows of another process that log what they get.
#include <gtest/gtest.h>

// Before Xlib: its CursorShape macro would clash with the downlink's own.
#include "support/DisplayTestPeer.h"

// Xlib and the other headers after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TrustedTabletApp.h"
#include "input/pointer/XTestWindow.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/Eventually.h"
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

constexpr int kWidth = 1000;
constexpr int kHeight = 800;

using lumaro::test::eventually;

// One logged button event of the test window: "press plain 1 500 400".
struct ButtonLine {
    bool press = false;
    std::string window;
    unsigned button = 0;
    int x = 0;
    int y = 0;
};
std::optional<ButtonLine> parseButton(const std::string& line) {
    std::istringstream in(line);
    std::string kind;
    ButtonLine b;
    if (!(in >> kind >> b.window >> b.button >> b.x >> b.y)) return std::nullopt;
    b.press = kind == "press";
    return b;
}

class LumaroStreamedDisplayProcessTest : public TrustedTabletAppTest {
protected:
    void SetUp() override {
        lumaro::test::XvfbServer::Options options;
        options.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        options.windowManager = true;
        startTrustedApp(options);
        if (!started()) return;
        openStream();
    }
    void TearDown() override {
        cursor.reset();
        video.reset();
        stopApp();
    }

    // The display request, its two ports, the video connection started and the cursor
    // connection attached (its screen message says the session took it).
    void openStream() {
        ASSERT_TRUE(link->send(M::displayRequest()));
        const auto service = link->receiveKind(Kind::displayService, 20.0);
        ASSERT_TRUE(service) << "no display service\n" << appLog();
        const auto cursorPort = link->receiveKind(Kind::displayCursorChannel, 10.0);
        ASSERT_TRUE(cursorPort) << "no cursor channel\n" << appLog();
        video = DisplayTestPeer::connect(service->as<ChannelAnnouncement>()->port, 10.0);
        ASSERT_TRUE(video);
        ASSERT_TRUE(video->send(DisplayControl::hello(false)));
        ASSERT_TRUE(video->send(DisplayControl::start(kWidth, kHeight, 30)));
        cursor = DisplayTestPeer::connect(*cursorPort->as<uint16_t>(), 10.0);
        ASSERT_TRUE(cursor);
        bool screen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!screen && std::chrono::steady_clock::now() < deadline) {
            const auto message = cursor->receiveDownlink(0.5);
            if (message && message->as<DisplayDownlink::Screen>()) screen = true;
        }
        ASSERT_TRUE(screen) << "the cursor connection got no screen\n" << appLog();
        // The capture and the encoder work: a picture the tablet's decoder can show arrives.
        const auto picture = video->receivePicture(20.0);
        ASSERT_TRUE(picture) << "no decodable video frame (" << video->formatsSeen << " formats, "
                             << video->undecodedFrames << " frames that did not decode)\n"
                             << appLog();
        EXPECT_GT(picture->width, 0);
    }

    // A plain logging window of another process, and the pointer moved by the stream to (x, y)
    // inside it.
    void pointAtAPlainWindow(std::unique_ptr<XTestWindow>& window, int& x, int& y) {
        window = XTestWindow::start(server->displayName(), {"plain:300,250,400,300"});
        ASSERT_TRUE(window);
        const auto at = placed(window->id("plain"));
        ASSERT_TRUE(at);
        x = at->first + 200;
        y = at->second + 150;
        ASSERT_TRUE(video->send(DisplayControl::pointerMove(float(x) / kWidth, float(y) / kHeight)));
        ASSERT_TRUE(eventually([&] { return pointerOnRoot() == std::pair{x, y}; }));
    }

    // The window's place on the root once openbox has framed it.
    std::optional<std::pair<int, int>> placed(unsigned long window) {
        const Atom extents = XInternAtom(probe, "_NET_FRAME_EXTENTS", False);
        bool framed = eventually([&] {
            int count = 0;
            Atom* atoms = XListProperties(probe, window, &count);
            bool found = false;
            for (int i = 0; i < count; ++i) found = found || atoms[i] == extents;
            if (atoms) XFree(atoms);
            return found;
        });
        if (!framed) return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(probe, window, DefaultRootWindow(probe), 0, 0, &x, &y, &child);
        return std::pair{x, y};
    }
    std::pair<int, int> pointerOnRoot() {
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(probe, DefaultRootWindow(probe), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }
    // Button lines of the test window until `enough` holds or `seconds` pass.
    std::vector<ButtonLine> buttons(XTestWindow& window, double seconds,
                                    const std::function<bool(const std::vector<ButtonLine>&)>& enough) {
        std::vector<ButtonLine> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!enough(out) && std::chrono::steady_clock::now() < deadline) {
            const auto line = window.nextLine(0.1);
            if (!line) continue;
            if (const auto b = parseButton(*line)) out.push_back(*b);
        }
        return out;
    }

    // The app's windows on screen: each viewable client window of class com.lumaro.mac, with
    // its place and size on the root.
    std::unique_ptr<DisplayTestPeer> video;
    std::unique_ptr<DisplayTestPeer> cursor;
};

// A move on the stream puts the X pointer where the finger is on the picture, and a click there
// reaches the window under it at that place.
TEST_F(LumaroStreamedDisplayProcessTest, APointerMoveAndAClickLandWhereMapped) {
    auto window = XTestWindow::start(server->displayName(), {"plain:300,250,400,300"});
    ASSERT_TRUE(window);
    const auto at = placed(window->id("plain"));
    ASSERT_TRUE(at);
    const int x = at->first + 150;
    const int y = at->second + 120;
    ASSERT_TRUE(video->send(DisplayControl::pointerMove(float(x) / kWidth, float(y) / kHeight)));
    EXPECT_TRUE(eventually([&] {
        return pointerOnRoot() == std::pair{x, y};
    })) << "the pointer is at "
        << pointerOnRoot().first << "," << pointerOnRoot().second << "\n"
        << appLog();
    ASSERT_TRUE(video->send(DisplayControl::button(0, true)));
    ASSERT_TRUE(video->send(DisplayControl::button(0, false)));
    const auto got = buttons(*window, 10.0, [](const auto& b) { return b.size() >= 2; });
    ASSERT_EQ(got.size(), 2u) << appLog();
    EXPECT_TRUE(got[0].press);
    EXPECT_FALSE(got[1].press);
    for (const auto& b : got) {
        EXPECT_EQ(b.window, "plain");
        EXPECT_EQ(b.button, 1u);
        EXPECT_EQ(b.x, x);
        EXPECT_EQ(b.y, y);
    }
}

// A two-finger scroll turns the wheel in the window under the pointer: one way one button, the
// other way the other, and nothing else comes in between.
TEST_F(LumaroStreamedDisplayProcessTest, ATwoFingerScrollTurnsTheWheelInTheWindowUnderThePointer) {
    std::unique_ptr<XTestWindow> window;
    int x = 0;
    int y = 0;
    ASSERT_NO_FATAL_FAILURE(pointAtAPlainWindow(window, x, y));
    // One gesture each way; what it turns is read until the wheel has been still for a while,
    // so the glide after the fingers lift is part of it.
    const auto gesture = [&](float dy) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(video->send(DisplayControl::scroll(0, dy)));
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        std::vector<ButtonLine> got;
        auto quietSince = std::chrono::steady_clock::now();
        const auto deadline = quietSince + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline &&
               (got.empty() || std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(1500))) {
            const auto line = window->nextLine(0.1);
            if (!line) continue;
            if (const auto b = parseButton(*line)) {
                got.push_back(*b);
                quietSince = std::chrono::steady_clock::now();
            }
        }
        return got;
    };
    const auto down = gesture(12);
    const auto up = gesture(-12);
    ASSERT_FALSE(down.empty()) << "the wheel did not turn\n" << appLog();
    ASSERT_FALSE(up.empty()) << "the wheel did not turn back\n" << appLog();
    const unsigned first = down.front().button;
    EXPECT_TRUE(first == 4 || first == 5) << first;
    const unsigned other = first == 4 ? 5 : 4;
    for (const auto& b : down) {
        EXPECT_EQ(b.window, "plain");
        EXPECT_EQ(b.button, first);
        EXPECT_EQ(b.x, x);
        EXPECT_EQ(b.y, y);
    }
    for (const auto& b : up) {
        EXPECT_EQ(b.window, "plain");
        EXPECT_EQ(b.button, other);
    }
}

// A pinch on the stream is the zoom chord in the focused app: Ctrl with equal to zoom in, Ctrl
// with minus to zoom out, and no modifier stays held.
TEST_F(LumaroStreamedDisplayProcessTest, APinchSendsTheZoomChordToTheFocusedApp) {
    lumaro::test::XKeyWindowProcess keys(LUMARO_KEY_WINDOW, server->displayName());
    ASSERT_TRUE(keys.waitReady()) << "the key window did not take the focus";
    const KeyCode control = XKeysymToKeycode(probe, XK_Control_L);
    const KeyCode equal = XKeysymToKeycode(probe, XK_equal);
    const KeyCode minus = XKeysymToKeycode(probe, XK_minus);
    const auto pressesOf = [&](KeyCode code) {
        size_t n = 0;
        for (const auto& k : keys.keys()) n += k.press && k.keycode == code;
        return n;
    };
    const auto pinch = [&](float delta) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(video->send(DisplayControl::pinch(delta)));
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    };
    pinch(8.0f);  // points of finger travel a frame
    keys.read(10.0, [&] { return pressesOf(equal) > 0; });
    ASSERT_GT(pressesOf(equal), 0u) << "no zoom in\n" << appLog();
    EXPECT_EQ(pressesOf(minus), 0u);
    // Each zoom key goes out inside a held Control.
    bool controlHeld = false;
    for (const auto& k : keys.keys()) {
        if (k.keycode == control) controlHeld = k.press;
        if (k.press && k.keycode == equal) EXPECT_TRUE(controlHeld) << "equal without Control";
    }
    // A new gesture the other way, once the first one is over.
    keys.read(1.0, [] { return false; });
    keys.clear();
    pinch(-8.0f);
    keys.read(10.0, [&] { return pressesOf(minus) > 0; });
    ASSERT_GT(pressesOf(minus), 0u) << "no zoom out\n" << appLog();
    EXPECT_EQ(pressesOf(equal), 0u);
    controlHeld = false;
    for (const auto& k : keys.keys()) {
        if (k.keycode == control) controlHeld = k.press;
        if (k.press && k.keycode == minus) EXPECT_TRUE(controlHeld) << "minus without Control";
    }
    // Control is let go within a second of the last zoom key.
    const auto controlDown = [&] {
        char down[32] = {};
        XQueryKeymap(probe, down);
        return (down[control / 8] & (1 << (control % 8))) != 0;
    };
    keys.read(1.0, [&] { return !controlDown(); });
    EXPECT_FALSE(controlDown()) << "Control stayed held";
}

// A tap while the wheel still glides after a flick stops the glide: once the click is in, the
// wheel stays still.
TEST_F(LumaroStreamedDisplayProcessTest, ATapStopsARunningGlide) {
    std::unique_ptr<XTestWindow> window;
    int x = 0;
    int y = 0;
    ASSERT_NO_FATAL_FAILURE(pointAtAPlainWindow(window, x, y));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the move is well over: a tap is not a drag
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(video->send(DisplayControl::scroll(0, 40)));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // The fingers are off; the wheel goes on turning by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    while (window->nextLine(0.0)) {
    }
    bool gliding = false;
    const auto glideDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gliding && std::chrono::steady_clock::now() < glideDeadline) {
        const auto line = window->nextLine(0.1);
        const auto b = line ? parseButton(*line) : std::nullopt;
        gliding = b && b->press && (b->button == 4 || b->button == 5);
    }
    ASSERT_TRUE(gliding) << "no glide after the flick\n" << appLog();
    ASSERT_TRUE(video->send(DisplayControl::button(0, true)));
    ASSERT_TRUE(video->send(DisplayControl::button(0, false)));
    // Wheel clicks already on their way may come before the tap's own; none after it.
    bool tapped = false;
    int wheelAfterTap = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line = window->nextLine(0.1);
        const auto b = line ? parseButton(*line) : std::nullopt;
        if (!b) continue;
        if (b->button == 1 && !b->press) tapped = true;
        if (tapped && b->press && (b->button == 4 || b->button == 5)) ++wheelAfterTap;
    }
    EXPECT_TRUE(tapped) << "the tap did not reach the window\n" << appLog();
    EXPECT_EQ(wheelAfterTap, 0) << "the glide went on after the tap\n" << appLog();
}

// Where the desktop has no tray the status item is a small window of the app's own; a tap on it
// in the picture opens the panel, and a second tap closes it again.
TEST_F(LumaroStreamedDisplayProcessTest, ATapOnTheStatusItemInThePictureTogglesThePanel) {
    std::vector<AppWindow> before;
    ASSERT_TRUE(eventually([&] {
        before = appWindows();
        return before.size() == 1;
    })) << "no single status window, "
        << before.size() << " windows of the app\n"
        << appLog();
    const AppWindow status = before.front();
    const int x = status.x + status.width / 2;
    const int y = status.y + status.height / 2;
    ASSERT_TRUE(x > 0 && x < kWidth && y > 0 && y < kHeight) << x << "," << y;
    const auto tap = [&] {
        EXPECT_TRUE(video->send(DisplayControl::pointerMove(float(x) / kWidth, float(y) / kHeight)));
        // A frameless status window sits in the top band, where a move goes to the screen's
        // top edge as it does over a menu bar: anywhere on the window is a press on it.
        EXPECT_TRUE(eventually([&] {
            const auto [px, py] = pointerOnRoot();
            return px >= status.x && px < status.x + status.width && py >= status.y && py < status.y + status.height;
        })) << "the pointer is at "
            << pointerOnRoot().first << "," << pointerOnRoot().second;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a tap, not a drag
        EXPECT_TRUE(video->send(DisplayControl::button(0, true)));
        EXPECT_TRUE(video->send(DisplayControl::button(0, false)));
    };
    tap();
    std::vector<AppWindow> open;
    EXPECT_TRUE(eventually([&] {
        open = appWindows();
        return open.size() == 2;
    })) << "the panel did not open\n"
        << appLog();
    // The status window stays; the other one is the panel.
    EXPECT_TRUE(std::any_of(open.begin(), open.end(), [&](const AppWindow& w) { return w.id == status.id; }));
    tap();
    EXPECT_TRUE(eventually([&] { return appWindows().size() == 1; })) << "the panel did not close\n" << appLog();
}

}  // namespace
