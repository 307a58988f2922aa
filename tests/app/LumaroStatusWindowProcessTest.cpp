// The built app on openbox without a tray: its status window stays on every desktop, offers no
// close, and gives way to a tray that starts after it, coming back when the tray goes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/RunningApp.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/LumaroWindows.h"
#include "support/RequireServer.h"
#include "support/TempHome.h"
#include "support/TestTray.h"
#include "support/XvfbServer.h"

namespace {

std::vector<unsigned long> longs(Display* d, Window w, const char* property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

std::string text(Display* d, Window w, const char* property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 8)
        out.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return out;
}

bool has(const std::vector<unsigned long>& atoms, Display* d, const char* name) {
    return std::find(atoms.begin(), atoms.end(), XInternAtom(d, name, False)) != atoms.end();
}

// The status window among the clients openbox manages; 0 while it manages none.
Window managedStatusWindow(Display* d) {
    for (unsigned long w : longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST"))
        if (text(d, w, "WM_WINDOW_ROLE") == "lumaroStatusWindow") return w;
    return 0;
}

// On every desktop, as the window manager keeps it: the desktop "all".
bool onEveryDesktop(Display* d, Window w) {
    // Xlib hands 32-bit items as longs, sign-extended.
    const auto desktop = longs(d, w, "_NET_WM_DESKTOP");
    return desktop.size() == 1 && (desktop[0] & 0xFFFFFFFFul) == 0xFFFFFFFFul;
}

// What openbox manages, for a failure's message.
std::string describeClients(Display* d) {
    std::string out;
    for (unsigned long w : longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST")) {
        out += "[" + text(d, w, "WM_NAME") + " role=" + text(d, w, "WM_WINDOW_ROLE") + " desktop=";
        for (unsigned long v : longs(d, w, "_NET_WM_DESKTOP")) out += std::to_string(v);
        out += " states=";
        for (unsigned long a : longs(d, w, "_NET_WM_STATE")) {
            char* name = XGetAtomName(d, a);
            out += std::string(name ? name : "?") + ",";
            if (name) XFree(name);
        }
        out += "] ";
    }
    return out;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes a{};
    return w != 0 && XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// Waits on the real processes (the app, openbox) for what the display shows.
bool waitFor(Display* d, const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A managed client of the app's other than the status window, shown; 0 while none is.
Window shownPanel(Display* d, Window status) {
    for (unsigned long w : longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST"))
        if (w != status && viewable(d, w)) return w;
    return 0;
}

// The window openbox has made active; 0 while none.
Window activeWindow(Display* d) {
    const auto active = longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active[0];
}

// Clicks the middle of the status window and answers the panel that comes up (0 when none did).
Window clickOpensPanel(Display* d, Window status) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, status, &a)) return 0;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, status, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    Window panel = 0;
    waitFor(d, [&] { return (panel = shownPanel(d, status)) != 0; });
    return panel;
}

void sendToRoot(Display* d, Window w, const char* type, std::vector<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    for (size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

// Made active as a task switcher does; whether openbox made it so within `limit`.
bool activate(Display* d, Window w, std::chrono::seconds limit = std::chrono::seconds(30)) {
    sendToRoot(d, w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
    return waitFor(
        d, [&] { return activeWindow(d) == w; }, limit);
}

// The built app on a private Xvfb with openbox, in a home of its own.
class LumaroStatusWindowProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        server = lumaro::test::XvfbServer::start(options, &reason);
        LUMARO_REQUIRE_SERVER(server, reason);
        home.emplace();
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
    }
    // The app started on the server, `environment` set on top of the test's, and the test's own
    // connection to that server.
    void start(bool debugLog = false, const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        app.emplace(LUMARO_BINARY, debugLog, server->displayName(), std::vector<std::string>{}, environment);
        d = XOpenDisplay(server->displayName().c_str());
        ASSERT_NE(d, nullptr);
    }

    std::unique_ptr<lumaro::test::XvfbServer> server;
    std::optional<TempHome> home;
    std::optional<RunningApp> app;
    Display* d = nullptr;
};

TEST_F(LumaroStatusWindowProcessTest, WithoutATrayItIsOnEveryDesktopHasNoCloseAndGivesWayToALaterTray) {
    ASSERT_NO_FATAL_FAILURE(start());

    Window status = 0;
    ASSERT_TRUE(waitFor(d,
                        [&] {
                            status = managedStatusWindow(d);
                            return viewable(d, status) && onEveryDesktop(d, status);
                        }))
        << "no status window on every desktop; clients: " << describeClients(d);
    const auto state = longs(d, status, "_NET_WM_STATE");
    // Where the window manager names the state (openbox keeps it as the desktop "all").
    if (has(longs(d, DefaultRootWindow(d), "_NET_SUPPORTED"), d, "_NET_WM_STATE_STICKY"))
        EXPECT_TRUE(has(state, d, "_NET_WM_STATE_STICKY"));
    EXPECT_TRUE(has(state, d, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(has(state, d, "_NET_WM_STATE_SKIP_PAGER"));
    // No frame, so no close button: the window manager draws nothing around it.
    EXPECT_TRUE(waitFor(
        d,
        [&] {
            return longs(d, status, "_NET_FRAME_EXTENTS") == std::vector<unsigned long>{0, 0, 0, 0};
        },
        std::chrono::seconds(10)))
        << "a frame around the status window";

    // Another desktop: still there.
    sendToRoot(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP", {1, CurrentTime});
    ASSERT_TRUE(waitFor(
        d, [&] { return longs(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP") == std::vector<unsigned long>{1}; }));
    EXPECT_TRUE(viewable(d, status));
    // A close asked of the window manager (a key, a task list) is refused: the window stays.
    sendToRoot(d, status, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
    sendToRoot(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP", {0, CurrentTime});
    ASSERT_TRUE(waitFor(
        d, [&] { return longs(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP") == std::vector<unsigned long>{0}; }));
    EXPECT_TRUE(viewable(d, managedStatusWindow(d)));

    // A tray comes: the icon docks in it and the window goes.
    std::string reason;
    auto tray = lumaro::test::TestTray::start(server->displayName(), &reason);
    ASSERT_TRUE(tray) << reason;
    EXPECT_TRUE(waitFor(d, [&] { return !tray->dockRequests().empty(); })) << "no icon asked to dock";
    EXPECT_TRUE(waitFor(d, [&] { return !viewable(d, status); })) << "the status window stayed";

    // The tray goes: the window is back, again on every desktop.
    tray.reset();
    EXPECT_TRUE(waitFor(d, [&] {
        const Window back = managedStatusWindow(d);
        return viewable(d, back) && onEveryDesktop(d, back);
    })) << "the status window did not come back";
}

// Another client destroys the window (as some tools' close does): the app makes it again, and
// again when it is destroyed while a tray holds the icon and that tray goes.
TEST_F(LumaroStatusWindowProcessTest, DestroyedByAnotherClientItComesBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The destroyed window's later requests are not the test's errors.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    Window status = 0;
    ASSERT_TRUE(waitFor(d, [&] { return viewable(d, status = managedStatusWindow(d)); }))
        << "no status window; clients: " << describeClients(d);
    XDestroyWindow(d, status);
    XSync(d, False);
    Window again = 0;
    EXPECT_TRUE(waitFor(d,
                        [&] {
                            again = managedStatusWindow(d);
                            return again != status && viewable(d, again) && onEveryDesktop(d, again);
                        }))
        << "no new status window after it was destroyed; clients: " << describeClients(d);

    // Destroyed while hidden behind a tray: back once the tray goes.
    std::string reason;
    auto tray = lumaro::test::TestTray::start(server->displayName(), &reason);
    ASSERT_TRUE(tray) << reason;
    ASSERT_TRUE(waitFor(d, [&] { return !viewable(d, again); })) << "the status window stayed beside the tray";
    XDestroyWindow(d, again);
    XSync(d, False);
    tray.reset();
    EXPECT_TRUE(waitFor(d,
                        [&] {
                            const Window back = managedStatusWindow(d);
                            return back != again && back != 0 && viewable(d, back);
                        }))
        << "the status window did not come back after the tray went; clients: " << describeClients(d);
}

// The windows carry the app's icon from the icon theme, and the panel, a pop-up, stays out of
// the taskbar and pager.
TEST_F(LumaroStatusWindowProcessTest, TheWindowsCarryTheThemesIconAndThePanelIsInNoTaskbar) {
    // The icon as an install puts it in the hicolor theme, here in the user's own data folder.
    const std::string icons = *home / ".local/share/icons/hicolor/48x48/apps";
    platform::files::createDirectories(icons);
    const auto png = platform::files::readFile(LUMARO_ICON_PNG, 1u << 20);
    ASSERT_TRUE(png);
    ASSERT_TRUE(platform::files::atomicWriteWith(icons + "/com.lumaro.mac.png",
                                                 [&](int fd) { return platform::files::writeAll(fd, *png); }));
    // The theme's index, as the machine's copy of the theme has it: without one Qt knows no
    // folder of the theme.
    ASSERT_TRUE(platform::files::atomicWrite(*home / ".local/share/icons/hicolor/index.theme",
                                             "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                                             "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n"));
    // Only this theme: the app reads no data folder of the machine's, where an installed package
    // keeps its larger pictures.
    ASSERT_NO_FATAL_FAILURE(start());

    Window status = 0;
    ASSERT_TRUE(waitFor(d, [&] { return viewable(d, status = managedStatusWindow(d)); }))
        << "no status window; clients: " << describeClients(d);
    // _NET_WM_ICON: width, height, then the pixels, for each size.
    std::vector<unsigned long> icon;
    EXPECT_TRUE(waitFor(d, [&] { return (icon = longs(d, status, "_NET_WM_ICON")).size() > 2; }))
        << "the status window carries no icon";
    if (icon.size() > 2) {
        EXPECT_EQ(icon[0], 48u) << "not the theme's 48 px picture";
        EXPECT_EQ(icon[1], 48u);
    }

    // The panel, opened by a click on the status window.
    const Window panel = clickOpensPanel(d, status);
    ASSERT_NE(panel, 0u) << "no panel; clients: " << describeClients(d);
    EXPECT_TRUE(waitFor(d,
                        [&] {
                            const auto state = longs(d, panel, "_NET_WM_STATE");
                            return has(state, d, "_NET_WM_STATE_SKIP_TASKBAR") &&
                                   has(state, d, "_NET_WM_STATE_SKIP_PAGER");
                        }))
        << "the panel is listed in the taskbar; clients: " << describeClients(d);
    EXPECT_GT(longs(d, panel, "_NET_WM_ICON").size(), 2u) << "the panel carries no icon";
}

// The app's pop-up menus on screen: viewable windows of its own that the window manager does
// not manage, larger than a point.
std::vector<Window> shownMenus(Display* d) {
    std::vector<Window> out;
    for (const auto& w : lumaro::test::lumaroWindows(d)) {
        XWindowAttributes a{};
        if (w.width > 1 && w.height > 1 && XGetWindowAttributes(d, w.id, &a) && a.override_redirect)
            out.push_back(w.id);
    }
    return out;
}

// A key pressed and let go on whatever has the keyboard, with Shift held when asked.
void pressKey(Display* d, KeySym key, bool shift = false) {
    const KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
    lumaro::test::press(d, key);
    if (shift) {
        XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
        XSync(d, False);
    }
}

// From the keyboard alone: the status window, made active as a task switcher does, opens the
// panel with Space and with Return, its focus shown, and its menu with Shift+F10 and the menu
// key; Escape in the panel gives the keyboard back to the status window.
TEST_F(LumaroStatusWindowProcessTest, TheKeysOpenThePanelAndTheMenuFromTheStatusWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    // A menu may go while it is looked at.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    Window status = 0;
    ASSERT_TRUE(waitFor(d, [&] { return viewable(d, status = managedStatusWindow(d)); }))
        << "no status window; clients: " << describeClients(d);
    ASSERT_TRUE(activate(d, status, std::chrono::seconds(10)))
        << "the status window never became active; clients: " << describeClients(d);
    // The keys reach it, and it shows so: its ring, in the blue of the app's other rings. Counted
    // in the window's top `rows` (all of it by default).
    const auto ringPixels = [&](Window w = 0, int rows = 0) {
        if (!w) w = status;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a)) return 0;
        const int height = rows > 0 ? std::min(rows, a.height) : a.height;
        XImage* image = XGetImage(d, w, 0, 0, a.width, height, AllPlanes, ZPixmap);
        if (!image) return 0;
        int count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
                if (std::abs(r - 0) < 40 && std::abs(g - 100) < 40 && std::abs(b - 220) < 40) ++count;
            }
        XDestroyImage(image);
        return count;
    };
    EXPECT_TRUE(waitFor(
        d, [&] { return ringPixels() > 40; }, std::chrono::seconds(10)))
        << "no ring shows that the status window has the keys";

    for (const KeySym key : {KeySym(XK_space), KeySym(XK_Return)}) {
        pressKey(d, key);
        Window panel = 0;
        ASSERT_TRUE(waitFor(d, [&] { return (panel = shownPanel(d, status)) != 0; }))
            << XKeysymToString(key) << " opened no panel; clients: " << describeClients(d);
        // The panel has the keyboard, so that its Escape reaches it.
        ASSERT_TRUE(waitFor(d, [&] { return activeWindow(d) == panel; }))
            << XKeysymToString(key) << ": the panel is not active";
        // Opened by a key, it shows the keyboard's focus at once: the ring on its first control,
        // in the header row, before any Tab.
        EXPECT_TRUE(waitFor(
            d, [&] { return ringPixels(panel, 40) > 40; }, std::chrono::seconds(10)))
            << XKeysymToString(key) << ": no ring on the panel's first control";
        pressKey(d, XK_Escape);
        EXPECT_TRUE(waitFor(d, [&] { return !viewable(d, panel); })) << "Escape left the panel open";
        EXPECT_TRUE(waitFor(d, [&] { return activeWindow(d) == status; }))
            << "after Escape the keyboard is on " << activeWindow(d) << ", not the status window " << status;
    }

    // The menu, by Shift+F10 and by the menu key where the keyboard has one.
    std::vector<std::pair<KeySym, bool>> menuKeys{{XK_F10, true}};
    if (XKeysymToKeycode(d, XK_Menu) != 0) menuKeys.push_back({XK_Menu, false});
    for (const auto& [key, shift] : menuKeys) {
        ASSERT_TRUE(waitFor(d, [&] { return activeWindow(d) == status; }) ||
                    activate(d, status, std::chrono::seconds(10)));
        pressKey(d, key, shift);
        EXPECT_TRUE(waitFor(d, [&] { return !shownMenus(d).empty(); })) << XKeysymToString(key) << " opened no menu";
        EXPECT_EQ(shownPanel(d, status), 0u) << "the panel came with the menu";
        pressKey(d, XK_Escape);
        EXPECT_TRUE(waitFor(d, [&] { return shownMenus(d).empty(); })) << "Escape left the menu open";
    }
}

// The built app on a desktop without the Avahi daemon (no system bus at all) and without a sound
// server, the forwarding switch on from an earlier run: the forwarder learns at start that no
// server answers, the local-network probe of the panel's opening (by the keyboard) that no
// daemon does, each with its line; the panel's rows say so from there.
TEST_F(LumaroStatusWindowProcessTest, WithoutTheDaemonAndASoundServerTheAppLearnsWhyAsThePanelOpens) {
    platform::FileSettings(*home / "Library/Preferences/com.lumaro.mac.json").setBool("lm.audioForward", true);
    ASSERT_NO_FATAL_FAILURE(start(true, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home->path() + "/no-system-bus"},
                                         {"PULSE_SERVER", "unix:" + home->path() + "/no-sound-server"}}));
    EXPECT_TRUE(app->waitForLog("没有声音服务在跑", std::chrono::seconds(30))) << app->logged();
    Window status = 0;
    ASSERT_TRUE(waitFor(d, [&] { return viewable(d, status = managedStatusWindow(d)); }))
        << "no status window; clients: " << describeClients(d);
    ASSERT_TRUE(activate(d, status));
    pressKey(d, XK_Return);
    EXPECT_TRUE(waitFor(d, [&] { return shownPanel(d, status) != 0; })) << "no panel";
    EXPECT_TRUE(app->waitForLog("权限：本地网络探测失败 Daemon not running", std::chrono::seconds(30)))
        << app->logged();
}

}  // namespace

// Started from the build folder with no icon theme that knows it, as scripts/run.sh starts it:
// the windows still carry the app's own pictures, not the status item's small display, and the
// panel is called by the app's name.
TEST_F(LumaroStatusWindowProcessTest, FromTheBuildFolderTheWindowsCarryTheAppsIconAndThePanelItsName) {
    // No theme anywhere (the app reads only the home's data folders, here empty): only what lies
    // beside the program.
    ASSERT_NO_FATAL_FAILURE(start());

    Window status = 0;
    ASSERT_TRUE(waitFor(d, [&] { return viewable(d, status = managedStatusWindow(d)); }))
        << "no status window; clients: " << describeClients(d);
    std::vector<unsigned long> icon;
    ASSERT_TRUE(waitFor(d, [&] { return (icon = longs(d, status, "_NET_WM_ICON")).size() > 2; }))
        << "the status window carries no icon";
    // The first picture is one of the app's sizes, and in colour: the small display is 34 px
    // and grey.
    const std::vector<unsigned long> sizes{16, 24, 32, 48, 64, 128, 256, 512};
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), icon[0]), sizes.end()) << "a picture of " << icon[0] << " px";
    bool coloured = false;
    for (size_t i = 2; i < icon.size() && i < 2 + icon[0] * icon[1]; ++i) {
        const unsigned long argb = icon[i];
        const int r = int((argb >> 16) & 0xFF), g = int((argb >> 8) & 0xFF), b = int(argb & 0xFF);
        if (((argb >> 24) & 0xFF) > 128 && std::max({r, g, b}) - std::min({r, g, b}) > 60) coloured = true;
    }
    EXPECT_TRUE(coloured) << "the status window's icon has no colour: the grey stand-in";

    // The panel, opened by a click on the status window.
    const Window panel = clickOpensPanel(d, status);
    ASSERT_NE(panel, 0u) << "no panel; clients: " << describeClients(d);
    EXPECT_EQ(text(d, panel, "_NET_WM_NAME"), "Lumaro");
    const auto panelIcon = longs(d, panel, "_NET_WM_ICON");
    ASSERT_GT(panelIcon.size(), 2u) << "the panel carries no icon";
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), panelIcon[0]), sizes.end());
}
