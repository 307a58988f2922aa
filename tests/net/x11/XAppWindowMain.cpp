// One plain X window in a process of its own, as an app's: argv[1] the display, argv[2] its
// WM_CLASS class, argv[3] its title, argv[4] (optional) "skip-taskbar" to keep it off the
// taskbar as a panel is. Sets _NET_WM_PID, prints "ready <window>" once the window
// manager has mapped it, then answers events until it is killed. Asks
// again while a window manager still starting up has lost the map request.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    Display* d = XOpenDisplay(argv[1]);
    if (d == nullptr) return 3;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, 0, 0xFFFFFF);
    std::string instance = argv[2], klass = argv[2];
    XClassHint hint{instance.data(), klass.data()};
    XSetClassHint(d, w, &hint);
    XStoreName(d, w, argv[3]);
    const long pid = static_cast<long>(::getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (argc > 4 && std::string(argv[4]) == "skip-taskbar") {
        const Atom skip = XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&skip), 1);
    }
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    XFlush(d);
    bool mapped = false;
    int quiet = 0;
    for (;;) {
        if (!mapped && XPending(d) == 0) {
            pollfd x{ConnectionNumber(d), POLLIN, 0};
            if (poll(&x, 1, 500) == 0 && ++quiet % 4 == 0) {
                // A window manager still starting up can lose the first map request: ask again.
                XWindowAttributes attributes{};
                XGetWindowAttributes(d, w, &attributes);
                if (attributes.map_state == IsUnmapped) XMapWindow(d, w);
                XFlush(d);
            }
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && !mapped) {
            mapped = true;
            std::printf("ready %lu\n", static_cast<unsigned long>(w));
            std::fflush(stdout);
        }
    }
}
