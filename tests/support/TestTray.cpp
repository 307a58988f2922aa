/*
 * Claims the system tray selection of a display's default screen and records the windows that ask
 * to dock. start() does all its X setup on the calling thread and starts run() last; from then on
 * that thread reads the connection until the destructor stops and joins it. The list of docked
 * windows is shared under a mutex, and the stop flag is atomic.
 */
#include "support/TestTray.h"

#include <X11/Xlib.h>
#include <poll.h>

namespace lumaro::test {

std::unique_ptr<TestTray> TestTray::start(const std::string& displayName, std::string* reason) {
    // The connection is opened on one thread and read on another, so Xlib's locking has to be on
    // before the display is opened.
    XInitThreads();
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) {
        if (reason) *reason = "cannot open " + displayName;
        return nullptr;
    }
    const Window root = DefaultRootWindow(display);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    // An existing owner is left alone: taking the selection would displace a running tray.
    if (XGetSelectionOwner(display, selection) != None) {
        if (reason) *reason = name + " has an owner";
        XCloseDisplay(display);
        return nullptr;
    }
    std::unique_ptr<TestTray> tray(new TestTray());
    tray->display_ = display;
    tray->window_ = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    tray->opcode_ = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSelectInput(display, tray->window_, StructureNotifyMask);
    XSetSelectionOwner(display, selection, tray->window_, CurrentTime);
    // XSetSelectionOwner returns no result, so asking for the owner is the way to learn whether
    // the claim held.
    if (XGetSelectionOwner(display, selection) != tray->window_) {
        if (reason) *reason = "could not take " + name;
        XDestroyWindow(display, tray->window_);
        XCloseDisplay(display);
        // The tray object is destroyed on return; clearing the pointer keeps its destructor from
        // closing the display a second time.
        tray->display_ = nullptr;
        return nullptr;
    }
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = long(selection);
    manager.xclient.data.l[2] = long(tray->window_);
    // Sent to the root window with this mask, the message reaches clients that watch the root's
    // structure events, which is how icons learn that a tray has appeared.
    XSendEvent(display, root, False, StructureNotifyMask, &manager);
    XSync(display, False);
    tray->thread_ = std::thread([t = tray.get()] { t->run(); });
    return tray;
}

TestTray::~TestTray() {
    stop_ = true;
    // The thread must be finished before the window and connection it uses are torn down.
    if (thread_.joinable()) thread_.join();
    if (display_) {
        auto* display = static_cast<Display*>(display_);
        XDestroyWindow(display, window_);
        XCloseDisplay(display);
    }
}

std::vector<unsigned long> TestTray::dockRequests() const {
    std::lock_guard lock(mutex_);
    return docked_;
}

void TestTray::run() {
    auto* display = static_cast<Display*>(display_);
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (!stop_) {
        // The queue is drained before polling, since events Xlib has already read no longer make
        // the socket readable.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // SYSTEM_TRAY_REQUEST_DOCK is opcode 0; the icon's window is the third item.
            if (event.type == ClientMessage && event.xclient.message_type == opcode_ && event.xclient.data.l[1] == 0) {
                std::lock_guard lock(mutex_);
                docked_.push_back(static_cast<unsigned long>(event.xclient.data.l[2]));
            }
        }
        // Short, so that dropping the tray never waits long for the thread.
        ::poll(&fd, 1, 50);
    }
}

}  // namespace lumaro::test
