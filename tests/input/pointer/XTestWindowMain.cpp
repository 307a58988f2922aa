// A plain X client for the pointer and window tests: opens the windows named on its command
// line ("name:x,y,w,h" or "name:x,y,w,h:kind", the kind "dock", "full" for a window that starts
// in full screen, "minWxH" for a minimum size, "fixedWxH" for a window that cannot be resized
// (its minimum and maximum size both WxH), or "class=NAME" for another WM_CLASS class), each
// with its pid and WM_CLASS "LumaroTestWindow" unless the kind names another,
// prints "ready" and the window ids once they are mapped, then one line per button event:
// "press <name> <button> <rootX> <rootY>" or "release ...". It ends when its input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Spec {
    std::string name;
    int x, y, w, h;
    bool dock;
    bool full;
    int minW, minH;
    bool fixed;
    std::string klass;
};

bool parse(const char* arg, Spec& spec) {
    char name[64] = {};
    char kind[64] = {};
    const int n = std::sscanf(arg, "%63[^:]:%d,%d,%d,%d:%63s", name, &spec.x, &spec.y, &spec.w, &spec.h, kind);
    if (n < 5) return false;
    spec.name = name;
    spec.dock = std::strcmp(kind, "dock") == 0;
    spec.full = std::strcmp(kind, "full") == 0;
    spec.minW = spec.minH = 0;
    if (std::sscanf(kind, "min%dx%d", &spec.minW, &spec.minH) != 2) spec.minW = spec.minH = 0;
    spec.fixed = std::sscanf(kind, "fixed%dx%d", &spec.minW, &spec.minH) == 2;
    spec.klass = std::strncmp(kind, "class=", 6) == 0 ? std::string(kind + 6) : "LumaroTestWindow";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* d = XOpenDisplay(argv[1]);
    if (d == nullptr) return 3;
    const Window root = DefaultRootWindow(d);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    const Atom typeAtom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom dockAtom = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    std::map<Window, std::string> names;
    std::vector<Window> order;
    for (int i = 2; i < argc; ++i) {
        Spec s{};
        if (!parse(argv[i], s)) return 4;
        const Window w = XCreateSimpleWindow(d, root, s.x, s.y, unsigned(s.w), unsigned(s.h), 0, 0, 0xffffff);
        XSelectInput(d, w, ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XSizeHints hints{};
        hints.flags = USPosition | USSize | PPosition | PSize;
        hints.x = s.x;
        hints.y = s.y;
        hints.width = s.w;
        hints.height = s.h;
        if (s.minW > 0) {
            hints.flags |= PMinSize;
            hints.min_width = s.minW;
            hints.min_height = s.minH;
        }
        if (s.fixed) {
            hints.flags |= PMaxSize;
            hints.max_width = s.minW;
            hints.max_height = s.minH;
        }
        XSetWMNormalHints(d, w, &hints);
        XClassHint klass{const_cast<char*>("lumaro-test"), s.klass.data()};
        XSetClassHint(d, w, &klass);
        const long pid = getpid();
        XChangeProperty(d, w, pidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid),
                        1);
        if (s.dock) {
            XChangeProperty(d, w, typeAtom, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&dockAtom), 1);
        }
        if (s.full) {
            const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
            XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&full), 1);
        }
        XStoreName(d, w, s.name.c_str());
        XMapWindow(d, w);
        names[w] = s.name;
        order.push_back(w);
    }
    size_t mapped = 0;
    int quiet = 0;
    while (mapped < order.size()) {
        if (XPending(d) == 0) {
            pollfd x{ConnectionNumber(d), POLLIN, 0};
            if (poll(&x, 1, 500) == 0 && ++quiet % 4 == 0) {
                // A window manager still starting up can lose the first map request: ask again.
                for (const Window w : order) {
                    XWindowAttributes attributes{};
                    XGetWindowAttributes(d, w, &attributes);
                    if (attributes.map_state == IsUnmapped) XMapWindow(d, w);
                }
                XFlush(d);
            }
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) ++mapped;
    }
    XSync(d, False);
    std::printf("ready");
    for (const Window w : order) std::printf(" %s=%lu", names[w].c_str(), static_cast<unsigned long>(w));
    std::printf("\n");
    std::fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != ButtonPress && e.type != ButtonRelease) continue;
            const auto it = names.find(e.xbutton.window);
            std::printf("%s %s %u %d %d\n", e.type == ButtonPress ? "press" : "release",
                        it == names.end() ? "?" : it->second.c_str(), e.xbutton.button, e.xbutton.x_root,
                        e.xbutton.y_root);
            std::fflush(stdout);
        }
        if (poll(fds, 2, 1000) < 0) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
