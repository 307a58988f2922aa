// The extended display end to end on Xorg with the dummy driver: a display request switches on
// a spare output beside the main one, the tablet's pointer reaches it, a window moved onto it is
// what the virtual stream shows, and the session's end starts the output's switch-off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "display/session/LoopbackSessionListener.h"
#include "display/session/MacDisplaySession.h"
#include "display/settings/DisplayCaptureMode.h"
#include "display/settings/DisplayQuality.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "support/DisplayTestPeer.h"
#include "support/LogCapture.h"
#include "support/RealXDisplaySession.h"
#include "support/RequireServer.h"
#include "support/XorgDummyServer.h"

// Xlib last: its macros (CursorShape, None ...) would reach the headers above.
#include <X11/Xlib.h>

namespace {

using lumaro::test::XorgDummyServer;

bool eventually(const std::function<bool()>& done, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string listMonitors(const std::string& display) {
    const std::string command = "DISPLAY=" + display + " xrandr --listmonitors 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST(ExtendedDisplayXorg, ARequestSwitchesOnAnOutputThePointerReachesAndItsWindowsAreStreamed) {
    std::string reason;
    auto server = XorgDummyServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server != nullptr, reason);
    const std::string name = server->displayName();
    auto& clock = platform::RealClock::shared();
    LogCapture logs;

    platform::AsioExecutor executor{3};
    std::thread mainThread([&] { executor.runMain(); });
    platform::MemorySettings settings;
    DisplayCaptureMode::set(settings, DisplayCaptureMode::virtual_);
    DisplayQuality::set(settings, DisplayQuality::best);
    settings.set("lm.pixfmt", "bgra");

    auto world = lumaro::test::RealXDisplaySession::open(name, clock, executor, settings, &reason);
    ASSERT_TRUE(world) << reason;
    auto& outputs = world->outputs;
    auto& displays = world->displays;
    auto& virtualDisplay = world->virtualDisplay;

    platform::AsioNetworkStack stack;
    auto listenQueue = executor.makeSerialQueue("com.lumaro.test.display.listen");
    LoopbackSessionListener sessions;
    ASSERT_TRUE(sessions.start(stack, *listenQueue, [&](platform::StreamConnectionPtr connection) {
        return world->makeSession(std::move(connection));
    }));

    // No stored mode: the request makes the display at the fall-back panel's mode.
    auto tablet = sessions.connectTablet();
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(tablet->send(DisplayControl::hello(false)));
    ASSERT_TRUE(tablet->send(DisplayControl::start(2732, 2048, 30)));
    ASSERT_TRUE(tablet->receivePicture(20)) << logs.dump();
    const uint32_t id = virtualDisplay->displayID();
    ASSERT_NE(id, 0u) << logs.dump();
    EXPECT_EQ(outputs->outputName(id), "DUMMY1");
    EXPECT_EQ(outputs->bounds(id), (platform::Rect{1024, 0, 2184, 1636}));
    const auto monitors = listMonitors(name);
    EXPECT_NE(monitors.find("Corvix 虚拟屏（iPad） 2184/262x1636/197+1024+0  DUMMY1"), std::string::npos) << monitors;

    // A window moved onto it is what the stream shows.
    Display* x = XOpenDisplay(name.c_str());
    ASSERT_TRUE(x);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x20c040;  // green
    const Window window = XCreateWindow(x, DefaultRootWindow(x), 100, 100, 1092, 818, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(x, window);
    XMoveWindow(x, window, 1024 + 546, 409);
    XClearWindow(x, window);
    XSync(x, False);
    bool seen = false;
    for (int i = 0; i < 120 && !seen; ++i) {
        const auto picture = tablet->receivePicture(5);
        ASSERT_TRUE(picture) << "the stream stopped";
        // The window covers the middle quarter of the display's area.
        const auto m =
            picture->mean(picture->width * 3 / 8, picture->height * 3 / 8, picture->width / 4, picture->height / 4);
        seen = std::abs(m[0] - 0x20) < 16 && std::abs(m[1] - 0xc0) < 16 && std::abs(m[2] - 0x40) < 16;
    }
    EXPECT_TRUE(seen) << logs.dump();

    // The tablet's pointer at the display's centre puts the X pointer there.
    ASSERT_TRUE(tablet->send(DisplayControl::pointerMove(0.5f, 0.5f)));
    EXPECT_TRUE(eventually([&] {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return rx == 1024 + 1092 && ry == 818;
    })) << logs.dump();

    // The session's end leaves the output on for now; its switch-off is timed from here.
    tablet->close();
    sessions.stop();
    XDestroyWindow(x, window);
    XCloseDisplay(x);
    EXPECT_EQ(virtualDisplay->displayID(), id);

    // On the way out the output goes off and the screen is the main output's again.
    outputs->switchOffAll();
    EXPECT_EQ(listMonitors(name).find("Corvix"), std::string::npos) << listMonitors(name);
    EXPECT_EQ(outputs->bounds(id), (platform::Rect{}));
    EXPECT_EQ(displays->mainDisplay()->bounds, (platform::Rect{0, 0, 1024, 768}));
    MacScreenCapturer::setPermissionBackend(nullptr);
    DisplayInputContext::resetForTesting();
    executor.stopMain();
    mainThread.join();
}

}  // namespace
