#pragma once

// The built app's windows on an X server as a user meets them: found by their class
// (com.lumaro.mac) among all windows, with their place on the root; whether the keyboard goes to
// one; and the pointer's clicks and the keys, sent through XTest (whoever sends them links it).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"

namespace lumaro::test {

struct LumaroWindow {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The app's viewable windows: place and size on the root.
inline std::vector<LumaroWindow> lumaroWindows(Display* display) {
    // A window may go while the tree is walked; its errors are not ours.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<LumaroWindow> out;
    std::function<void(Window)> walk = [&](Window w) {
        XClassHint hint{};
        if (XGetClassHint(display, w, &hint) != 0) {
            const bool ours = hint.res_class && std::string(hint.res_class) == "com.lumaro.mac";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            XWindowAttributes a{};
            if (ours && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable) {
                int x = 0, y = 0;
                Window child = 0;
                XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
                out.push_back({w, x, y, a.width, a.height});
            }
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &count) == 0) return;
        for (unsigned i = 0; i < count; ++i) walk(children[i]);
        if (children) XFree(children);
    };
    walk(DefaultRootWindow(display));
    XSync(display, False);
    XSetErrorHandler(previous);
    return out;
}

// A window of the app other than those in `known`, once one is viewable within `seconds`.
inline std::optional<LumaroWindow> newLumaroWindow(Display* display, const std::vector<Window>& known, double seconds) {
    std::optional<LumaroWindow> found;
    eventually(
        [&] {
            for (const auto& w : lumaroWindows(display))
                if (std::find(known.begin(), known.end(), w.id) == known.end()) found = w;
            return found.has_value();
        },
        seconds, std::chrono::milliseconds(50));
    return found;
}

// Whether the window is no longer one of the app's viewable ones within `seconds`.
inline bool lumaroWindowGone(Display* display, Window id, double seconds) {
    return eventually(
        [&] {
            const auto all = lumaroWindows(display);
            return std::none_of(all.begin(), all.end(), [id](const LumaroWindow& w) { return w.id == id; });
        },
        seconds, std::chrono::milliseconds(50));
}

// Whether the X server sends keys to `window` (or a window inside it) now. A click gives a
// window the focus only once the window manager has passed it on, which a user sees before
// typing; keys sent before that go to whichever window held it.
inline bool holdsFocus(Display* display, Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool inside = false;
    while (!inside && focus != None && focus != PointerRoot && focus != DefaultRootWindow(display)) {
        inside = focus == window;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) break;
        if (children) XFree(children);
        focus = parent;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    return inside;
}

// A left click at a point of the root, the pointer moved there a moment before.
inline void click(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

inline void press(Display* display, KeySym key) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

// Printable ASCII, one key each (Latin-1 key symbols are their characters).
inline void type(Display* display, const std::string& ascii) {
    for (char c : ascii) press(display, static_cast<KeySym>(static_cast<unsigned char>(c)));
}

}  // namespace lumaro::test
