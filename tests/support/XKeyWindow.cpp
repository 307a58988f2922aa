// A plain X window in a process of its own that takes the keyboard focus and prints every key
// event it gets, one a line: "press <keycode> <server time ms> <text>" or "release <keycode>
// <server time ms>". "ready" comes first, once the window is mapped and focused.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
// A focus request that races the window manager's own mapping fails with BadMatch; the next
// event asks again, so errors are not fatal here.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }
}  // namespace

int main() {
    XSetErrorHandler(ignoreErrors);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 10, 10, 400, 300, 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XClassHint hint{};
    char name[] = "lumaro-key-window";
    char klass[] = "LumaroKeyWindow";
    hint.res_name = name;
    hint.res_class = klass;
    XSetClassHint(display, window, &hint);
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | ExposureMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display, window);
    bool ready = false;
    int attempts = 0;
    const int fd = ConnectionNumber(display);
    for (;;) {
        if (!ready && XPending(display) == 0) {
            // Until the focus is ours, ask for it every 50 ms.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            timeval wait{0, 50000};
            // Readable is not yet an event (it may be a reply): XPending decides on the next turn.
            if (select(fd + 1, &readable, nullptr, nullptr, &wait) != 0) continue;
            {
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                XSync(display, False);
                Window focus = 0;
                int revert = 0;
                XGetInputFocus(display, &focus, &revert);
                if (focus == window) {
                    ready = true;
                    std::printf("ready\n");
                    std::fflush(stdout);
                } else if (++attempts % 10 == 0) {
                    // A window manager still starting up can lose the first map request: ask again.
                    XWindowAttributes attributes{};
                    XGetWindowAttributes(display, window, &attributes);
                    if (attributes.map_state == IsUnmapped) XMapRaised(display, window);
                    if (attempts % 40 == 0) {
                        std::fprintf(stderr, "key window: no focus yet (focus 0x%lx, map state %d)\n", focus,
                                     attributes.map_state);
                    }
                }
                continue;
            }
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify || (event.type == Expose && !ready)) {
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            XSync(display, False);
        } else if (event.type == FocusIn && !ready) {
            ready = true;
            std::printf("ready\n");
            std::fflush(stdout);
        } else if (event.type == KeyPress || event.type == KeyRelease) {
            XKeyEvent& key = event.xkey;
            if (event.type == KeyPress) {
                char text[16] = {};
                KeySym sym = 0;
                const int n = XLookupString(&key, text, sizeof text - 1, &sym, nullptr);
                text[n > 0 ? n : 0] = '\0';
                std::printf("press %u %lu %s\n", key.keycode, static_cast<unsigned long>(key.time), text);
            } else {
                std::printf("release %u %lu\n", key.keycode, static_cast<unsigned long>(key.time));
            }
            std::fflush(stdout);
        }
    }
}
