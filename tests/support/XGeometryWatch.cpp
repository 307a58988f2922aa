/*
 * Subscribes to one window's structure events on a private connection and lets them queue there
 * until take() collects the geometry changes. The sync in start() puts the subscription in force
 * before the caller goes on to move the window.
 */
#include "support/XGeometryWatch.h"

#include <X11/Xlib.h>

namespace lumaro::test {

std::unique_ptr<XGeometryWatch> XGeometryWatch::start(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return nullptr;
    std::unique_ptr<XGeometryWatch> watch(new XGeometryWatch());
    watch->display_ = d;
    XSelectInput(d, static_cast<Window>(window), StructureNotifyMask);
    XSync(d, False);
    return watch;
}

XGeometryWatch::~XGeometryWatch() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<XGeometryWatch::Geometry> XGeometryWatch::take() {
    auto* d = static_cast<Display*>(display_);
    // False keeps the queued events; True would discard the very ones about to be read.
    XSync(d, False);
    std::vector<Geometry> out;
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ConfigureNotify)
            out.push_back({e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height});
    }
    return out;
}

}  // namespace lumaro::test
