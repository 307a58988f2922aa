// The built app on Xorg with the dummy driver, as a paired tablet streams its extended display:
// whichever way the app is asked to quit, the output it switched on is off again and the X
// screen back at its size before the process is gone.
#include <gtest/gtest.h>

// Before Xlib: its CursorShape macro would clash with the downlink's own.
#include "support/DisplayTestPeer.h"

// Xlib and the other headers after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TrustedTabletApp.h"
#include "support/Eventually.h"
#include "support/XorgDummyServer.h"

// A namespace of its own: the unity build puts this file beside the other process tests.
namespace quit_process {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;

std::string xrandr(const std::string& display, const std::string& arguments) {
    const std::string command = "DISPLAY=" + display + " xrandr " + arguments + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each check walks the window tree or runs xrandr, so it is polled every 50 ms.
bool eventually(const std::function<bool()>& done, double seconds) {
    return lumaro::test::eventually(done, seconds, std::chrono::milliseconds(50));
}

enum class Quit { sigterm, menu };

class LumaroQuitProcessTest : public TrustedTabletAppTest, public ::testing::WithParamInterface<Quit> {
protected:
    void SetUp() override {
        std::string reason;
        xorg = lumaro::test::XorgDummyServer::start(&reason);
        LUMARO_REQUIRE_SERVER(xorg, reason);
        startTrustedAppOn(xorg->displayName());
    }
    void TearDown() override {
        video.reset();
        cursor.reset();
        stopApp();
    }

    // The menu's quit as a user reaches it: a right click on the status window, then the last
    // item of the menu with the keyboard.
    void quitFromTheMenu() {
        std::vector<AppWindow> windows;
        ASSERT_TRUE(eventually([&] { return (windows = appWindows()).size() == 1; }, 20.0))
            << "no single status window\n"
            << appLog();
        const auto& status = windows.front();
        XTestFakeMotionEvent(probe, DefaultScreen(probe), status.x + status.width / 2, status.y + status.height / 2,
                             CurrentTime);
        XTestFakeButtonEvent(probe, 3, True, CurrentTime);
        XTestFakeButtonEvent(probe, 3, False, CurrentTime);
        XSync(probe, False);
        ASSERT_TRUE(eventually([&] { return appWindows().size() == 2; }, 10.0)) << "no menu\n" << appLog();
        for (const KeySym key : {XK_Up, XK_Return}) {
            const KeyCode code = XKeysymToKeycode(probe, key);
            XTestFakeKeyEvent(probe, code, True, CurrentTime);
            XTestFakeKeyEvent(probe, code, False, CurrentTime);
            XSync(probe, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    bool exited(double seconds) {
        return eventually(
            [&] {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) != pid) return false;
                pid = -1;
                return true;
            },
            seconds);
    }

    std::unique_ptr<lumaro::test::XorgDummyServer> xorg;
    std::unique_ptr<DisplayTestPeer> video;
    std::unique_ptr<DisplayTestPeer> cursor;
};

TEST_P(LumaroQuitProcessTest, TheExtendedDisplayIsOffOnceTheAppIsGone) {
    if (!started()) return;
    const std::string name = xorg->displayName();
    ASSERT_TRUE(contains(xrandr(name, "--current"), "current 1024 x 768"));
    ASSERT_TRUE(link->send(M::displayRequest()));
    const auto service = link->receiveKind(Kind::displayService, 20.0);
    ASSERT_TRUE(service) << "no display service\n" << appLog();
    const auto cursorPort = link->receiveKind(Kind::displayCursorChannel, 10.0);
    ASSERT_TRUE(cursorPort) << "no cursor channel\n" << appLog();
    video = DisplayTestPeer::connect(service->as<ChannelAnnouncement>()->port, 10.0);
    ASSERT_TRUE(video);
    ASSERT_TRUE(video->send(DisplayControl::hello(false)));
    ASSERT_TRUE(video->send(DisplayControl::start(2048, 1536, 30)));
    cursor = DisplayTestPeer::connect(*cursorPort->as<uint16_t>(), 10.0);
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(eventually([&] { return contains(xrandr(name, "--listmonitors"), "Monitors: 2"); }, 30.0))
        << "the extended display did not come on\n"
        << xrandr(name, "--current") << appLog();
    ASSERT_FALSE(contains(xrandr(name, "--current"), "current 1024 x 768"));

    if (GetParam() == Quit::sigterm) {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
    } else {
        ASSERT_NO_FATAL_FAILURE(quitFromTheMenu());
    }
    ASSERT_TRUE(exited(10.0)) << "the app did not quit\n" << appLog();
    // Nothing the app did is left for a screen nobody sees.
    const std::string after = xrandr(name, "--current");
    EXPECT_TRUE(contains(after, "current 1024 x 768")) << after;
    EXPECT_TRUE(contains(xrandr(name, "--listmonitors"), "Monitors: 1")) << xrandr(name, "--listmonitors");
    EXPECT_TRUE(contains(after, "1024x768+0+0")) << after;
    EXPECT_FALSE(contains(xrandr(name, "--current --verbose"), "Corvix-")) << after;
}

INSTANTIATE_TEST_SUITE_P(Quits, LumaroQuitProcessTest, ::testing::Values(Quit::sigterm, Quit::menu),
                         [](const auto& info) { return info.param == Quit::sigterm ? "Sigterm" : "MenuQuit"; });

}  // namespace quit_process
