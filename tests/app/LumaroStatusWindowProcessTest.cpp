// The built app on openbox without a tray: its status window stays on every desktop, offers no
// close, and gives way to a tray that starts after it, coming back when the tray goes.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/RunningApp.h"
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
                           &count, &after, &data) == Success && data && format == 32) {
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
                           &count, &after, &data) == Success && data && format == 8)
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

TEST(LumaroStatusWindowProcessTest, WithoutATrayItIsOnEveryDesktopHasNoCloseAndGivesWayToALaterTray) {
    std::string reason;
    lumaro::test::XvfbServer::Options options;
    options.windowManager = true;
    auto server = lumaro::test::XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    TempHome home;
    RunningApp app(LUMARO_BINARY, false, server->displayName());
    Display* d = XOpenDisplay(server->displayName().c_str());
    ASSERT_NE(d, nullptr);

    Window status = 0;
    ASSERT_TRUE(waitFor(d, [&] {
        status = managedStatusWindow(d);
        return viewable(d, status) && has(longs(d, status, "_NET_WM_STATE"), d, "_NET_WM_STATE_STICKY");
    })) << "no status window on every desktop";
    const auto state = longs(d, status, "_NET_WM_STATE");
    EXPECT_TRUE(has(state, d, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(has(state, d, "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_EQ(longs(d, status, "_NET_WM_DESKTOP"), std::vector<unsigned long>{0xFFFFFFFFul});
    const auto actions = longs(d, status, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_FALSE(actions.empty());
    EXPECT_FALSE(has(actions, d, "_NET_WM_ACTION_CLOSE"));

    // Another desktop: still there.
    sendToRoot(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP", {1, CurrentTime});
    ASSERT_TRUE(waitFor(d, [&] { return longs(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP") == std::vector<unsigned long>{1}; }));
    EXPECT_TRUE(viewable(d, status));
    // A close asked of the window manager leaves it.
    sendToRoot(d, status, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
    sendToRoot(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP", {0, CurrentTime});
    ASSERT_TRUE(waitFor(d, [&] { return longs(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP") == std::vector<unsigned long>{0}; }));
    EXPECT_TRUE(viewable(d, managedStatusWindow(d)));

    // A tray comes: the icon docks in it and the window goes.
    auto tray = lumaro::test::TestTray::start(server->displayName(), &reason);
    ASSERT_TRUE(tray) << reason;
    EXPECT_TRUE(waitFor(d, [&] { return !tray->dockRequests().empty(); })) << "no icon asked to dock";
    EXPECT_TRUE(waitFor(d, [&] { return !viewable(d, status); })) << "the status window stayed";

    // The tray goes: the window is back, again on every desktop.
    tray.reset();
    EXPECT_TRUE(waitFor(d, [&] {
        const Window back = managedStatusWindow(d);
        return viewable(d, back) && has(longs(d, back, "_NET_WM_STATE"), d, "_NET_WM_STATE_STICKY");
    })) << "the status window did not come back";
    XCloseDisplay(d);
}

}  // namespace
