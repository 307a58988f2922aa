// The desktop's change notices under a private Xvfb and openbox: XRandR's layout changes reach
// the reconfiguration callback and the screen note, a desktop switch of the window manager is
// a Space change, and the screen saver's idle time and the one-off screenshots answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/linux/x11/X11DesktopChanges.h"
#include "platform/linux/x11/X11IdleTime.h"
#include "platform/linux/x11/X11Screenshots.h"
#include "support/RequireServer.h"
#include "support/XDrawing.h"
#include "support/XvfbServer.h"

// Xlib last: its macros clash with gtest's names.
#include <X11/Xlib.h>

namespace {

using lumaro::test::XvfbServer;

class X11DesktopChangesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        XvfbServer::Options options;
        options.screen = "1280x720x24";
        options.windowManager = true;
        server_ = XvfbServer::start(options, &reason_).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { LUMARO_REQUIRE_SERVER(server_, reason_); }

    int xrandr(const std::string& arguments) {
        return std::system(("DISPLAY=" + server_->displayName() + " xrandr " + arguments).c_str());
    }
    // Waits up to five seconds for `done`.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), done);
    }
    void bump(std::atomic<int>& counter) {
        std::lock_guard lock(mutex);
        ++counter;
        changed.notify_all();
    }

    static inline XvfbServer* server_ = nullptr;
    static inline std::string reason_;
    std::mutex mutex;
    std::condition_variable changed;
};

TEST_F(X11DesktopChangesTest, ALayoutChangeReachesTheCallbackAndTheScreenNoteUntilRemoved) {
    std::atomic<int> calls{0}, screenNotes{0};
    std::atomic<uint32_t> flags{0};
    platform::x11::X11DisplayReconfiguration reconfiguration(server_->displayName());
    reconfiguration.install([&](uint32_t display, uint32_t f) {
        EXPECT_EQ(display, 0u);
        flags |= f;
        bump(calls);
    });
    ASSERT_TRUE(reconfiguration.isInstalled());
    auto watch = platform::x11::watchDesktopChanges(
        {.screenParametersChanged = [&] { bump(screenNotes); }, .activeSpaceChanged = {}}, server_->displayName());
    ASSERT_TRUE(watch);
    ASSERT_EQ(xrandr("--output screen --primary"), 0);
    EXPECT_TRUE(waitFor([&] { return calls > 0 && screenNotes > 0; }));
    EXPECT_NE(flags & platform::DisplayReconfiguration::desktopShapeChangedFlag, 0u);
    reconfiguration.remove();
    EXPECT_FALSE(reconfiguration.isInstalled());
    const int before = calls;
    ASSERT_EQ(xrandr("--output screen --noprimary"), 0);
    ASSERT_EQ(xrandr("--output screen --primary"), 0);
    EXPECT_TRUE(waitFor([&] { return screenNotes > 1; }));
    EXPECT_EQ(calls, before);
}

TEST_F(X11DesktopChangesTest, ADesktopSwitchOfTheWindowManagerIsASpaceChange) {
    std::atomic<int> spaces{0};
    auto watch = platform::x11::watchDesktopChanges(
        {.screenParametersChanged = {}, .activeSpaceChanged = [&] { bump(spaces); }}, server_->displayName());
    ASSERT_TRUE(watch);
    // What a pager does: ask the window manager for desktop 2 (the second of openbox's four).
    Display* display = XOpenDisplay(server_->displayName().c_str());
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(display);
    event.xclient.message_type = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    EXPECT_TRUE(waitFor([&] { return spaces > 0; }));
    XCloseDisplay(display);
}

TEST_F(X11DesktopChangesTest, TheWindowManagerFocusingAWindowNamesIt) {
    std::atomic<unsigned long> focused{0};
    auto watch = platform::x11::watchDesktopChanges({.screenParametersChanged = {},
                                                     .activeSpaceChanged = {},
                                                     .activeWindowChanged =
                                                         [&](unsigned long window) {
                                                             std::lock_guard lock(mutex);
                                                             focused = window;
                                                             changed.notify_all();
                                                         }},
                                                    server_->displayName());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(server_->windowManagerAnswers());
    Display* display = XOpenDisplay(server_->displayName().c_str());
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    // What a task bar does: ask the window manager to focus it.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    EXPECT_TRUE(waitFor([&] { return focused == window; })) << focused << " for " << window;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

// openbox puts its check window up seconds before it reads a request when the machine is busy;
// a desktop switch asked for in between was read only after the wait for it ended. The server
// is ready when the window manager answers, which a stopped one cannot.
TEST_F(X11DesktopChangesTest, AWindowManagerIsReadyOnlyOnceItAnswers) {
    ASSERT_GT(server_->windowManagerPid(), 0);
    EXPECT_TRUE(server_->windowManagerAnswers());
    ASSERT_EQ(::kill(server_->windowManagerPid(), SIGSTOP), 0);
    const bool answeredWhileStopped = server_->windowManagerAnswers();
    ASSERT_EQ(::kill(server_->windowManagerPid(), SIGCONT), 0);
    EXPECT_FALSE(answeredWhileStopped);
    EXPECT_TRUE(server_->windowManagerAnswers());
}

// Another client may destroy a window before its watch has selected the window's events (the
// app's status window, destroyed as soon as it showed, while the watch's connection was still
// opening): the watch says it is gone all the same, once.
TEST_F(X11DesktopChangesTest, AWatchedWindowIsGoneWhetherItWentBeforeOrAfterTheWatchBegan) {
    Display* display = XOpenDisplay(server_->displayName().c_str());
    ASSERT_NE(display, nullptr);
    for (const bool before : {true, false}) {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        if (before) {
            XDestroyWindow(display, window);
            XSync(display, False);
        }
        std::atomic<int> gone{0};
        const auto watch = platform::x11::watchWindowDestroyed(
            window, [&] { bump(gone); }, server_->displayName());
        ASSERT_TRUE(watch) << before;
        if (!before) {
            XDestroyWindow(display, window);
            XSync(display, False);
        }
        EXPECT_TRUE(waitFor([&] { return gone > 0; })) << (before ? "destroyed before the watch" : "after");
        EXPECT_EQ(gone.load(), 1) << before;
    }
    XCloseDisplay(display);
}

TEST_F(X11DesktopChangesTest, IdleTimeAndScreenshotsAnswer) {
    auto idle = platform::x11::X11IdleTime::open(server_->displayName());
    ASSERT_TRUE(idle);
    const auto seconds = idle->secondsSinceLastInput();
    ASSERT_TRUE(seconds);
    EXPECT_GE(*seconds, 0);

    auto drawing = lumaro::test::XDrawing::open(server_->displayName());
    ASSERT_TRUE(drawing);
    const auto colours = lumaro::test::standardBarColours();
    drawing->colourBars(colours);
    auto shots = platform::x11::X11Screenshots::open(server_->displayName());
    ASSERT_TRUE(shots);
    std::string error;
    const auto content = shots->shareableContent(&error);
    ASSERT_TRUE(content) << error;
    ASSERT_FALSE(content->displays.empty());
    const auto& d = content->displays.front();
    EXPECT_EQ(d.width, 1280);
    const auto picture = shots->captureDisplay(d.id, 640, 360);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 640);
    // The first bar, scaled by half.
    const uint8_t* px = picture->planes[0].data() + 180 * picture->strides[0] + 40 * 4;
    EXPECT_NEAR(px[2], colours[0][0], 8);
    EXPECT_NEAR(px[1], colours[0][1], 8);
    EXPECT_NEAR(px[0], colours[0][2], 8);
}

}  // namespace
