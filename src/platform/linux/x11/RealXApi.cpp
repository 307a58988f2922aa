/*
 * Implements XApi as thin calls into Xlib and its XTest, XFixes and XRandR extensions. A method
 * takes the Display from the XConnection, makes its request and turns status codes and
 * out-parameters into plain values, with nullopt, false or an empty vector where the call fails.
 * Memory that Xlib allocates is copied from and released before returning. The class keeps no
 * state, so realXApi() shares one instance; some requests only sit in Xlib's output buffer until
 * flush(), sync() or a later round trip sends them.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/x11/XApi.h"

namespace platform::x11 {

namespace {

// XFree on every path.
template <class T>
struct XFreeGuard {
    T* data = nullptr;
    // Xlib does not allow XFree on null, which is what these pointers hold when a call returned no
    // data.
    ~XFreeGuard() {
        if (data != nullptr) XFree(data);
    }
};

class RealXApi final : public XApi {
public:
    XId defaultRootWindow(const XConnection& c) override { return DefaultRootWindow(c.display()); }

    std::pair<int, int> screenSize(const XConnection& c) override {
        Display* d = c.display();
        return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    }

    XId internAtom(const XConnection& c, const std::string& name, bool onlyIfExists) override {
        // With onlyIfExists, a name nobody has interned gives None (0) and is not created.
        return XInternAtom(c.display(), name.c_str(), onlyIfExists ? True : False);
    }

    void flush(const XConnection& c) override { XFlush(c.display()); }
    // False keeps the events already queued; True would throw them away.
    void sync(const XConnection& c) override { XSync(c.display(), False); }

    std::vector<XMonitor> monitors(const XConnection& c) override {
        Display* d = c.display();
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        // XRRGetMonitors needs RandR 1.5: version 1.4 ends here with an empty list, while 1.5 and
        // 2.0 go on.
        if (!XRRQueryExtension(d, &event, &error) || !XRRQueryVersion(d, &major, &minor) || major < 1 ||
            (major == 1 && minor < 5)) {
            return {};
        }
        int count = 0;
        // True limits the list to active monitors. The result may be null, which the loop and the
        // release below both allow for.
        XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
        std::vector<XMonitor> out;
        for (int i = 0; i < count && info != nullptr; ++i) {
            // The last field is the monitor's name as an atom, not as text.
            out.push_back({info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0, info[i].name});
        }
        if (info != nullptr) XRRFreeMonitors(info);
        return out;
    }

    bool testFakeMotion(const XConnection& c, int x, int y) override {
        // Screen -1 means the one the pointer is on, and CurrentTime is 0, a delay of no
        // milliseconds. Nothing is flushed here, unlike in warpPointer.
        return XTestFakeMotionEvent(c.display(), -1, x, y, CurrentTime) != 0;
    }
    bool testFakeButton(const XConnection& c, unsigned int button, bool press) override {
        return XTestFakeButtonEvent(c.display(), button, press ? True : False, CurrentTime) != 0;
    }
    bool hasXTest(const XConnection& c) override {
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        return XTestQueryExtension(c.display(), &event, &error, &major, &minor) != 0;
    }

    bool warpPointer(const XConnection& c, XId root, int x, int y) override {
        // With no source window the move is unconditional, and with the root as destination x and
        // y are absolute. The result is true once the request is flushed; it does not confirm
        // where the pointer landed.
        XWarpPointer(c.display(), None, static_cast<Window>(root), 0, 0, 0, 0, x, y);
        XFlush(c.display());
        return true;
    }
    std::optional<XCursorImage> cursorImage(const XConnection& c) override {
        int event = 0;
        int error = 0;
        if (!XFixesQueryExtension(c.display(), &event, &error)) return std::nullopt;
        XFixesCursorImage* image = XFixesGetCursorImage(c.display());
        if (image == nullptr) return std::nullopt;
        XCursorImage out;
        out.width = image->width;
        out.height = image->height;
        out.xhot = image->xhot;
        out.yhot = image->yhot;
        // Xlib hands the pixels out as unsigned longs, 32 bits of ARGB in each.
        const size_t count = static_cast<size_t>(image->width) * image->height;
        out.argb.reserve(count);
        // Narrowed one by one: where a long has 64 bits, a plain memory copy would mix the unused
        // upper halves into the pixels.
        for (size_t i = 0; i < count; ++i) out.argb.push_back(static_cast<uint32_t>(image->pixels[i]));
        XFree(image);
        return out;
    }

    std::optional<XPointerState> queryPointer(const XConnection& c, XId window) override {
        XPointerState s;
        Window root = 0;
        Window child = 0;
        int wx = 0;
        int wy = 0;
        // Fails when the pointer is on another screen than `window`. A child of 0 in the result
        // means that no child window lies under the pointer.
        if (!XQueryPointer(c.display(), window, &root, &child, &s.rootX, &s.rootY, &wx, &wy, &s.mask)) {
            return std::nullopt;
        }
        s.root = root;
        s.child = child;
        return s;
    }

    std::optional<XId> childAt(const XConnection& c, XId parent, int rootX, int rootY) override {
        int tx = 0;
        int ty = 0;
        Window child = 0;
        // Besides converting the point, this call names the mapped child of `parent` that contains
        // it. It looks one level down only, so reaching the innermost window takes repeated calls,
        // each with the last child as parent.
        if (!XTranslateCoordinates(c.display(), DefaultRootWindow(c.display()), parent, rootX, rootY, &tx, &ty,
                                   &child) ||
            child == 0) {
            return std::nullopt;
        }
        return child;
    }

    std::optional<XId> parentOf(const XConnection& c, XId window) override {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(c.display(), window, &root, &parent, &children, &count)) return std::nullopt;
        // The list of children is not wanted, but Xlib allocates it all the same.
        XFreeGuard<Window> guard{children};
        // The root window has no parent, so a walk upwards ends here with nullopt.
        if (parent == 0) return std::nullopt;
        return parent;
    }

    std::optional<XWindowGeometry> geometry(const XConnection& c, XId window) override {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(c.display(), window, &a)) return std::nullopt;
        int rx = 0;
        int ry = 0;
        Window child = 0;
        // The attributes give a position relative to the parent, which for a framed window is the
        // frame. Translating the window's own origin gives the place on the root: a borderless
        // frame at (100, 50) with the client at (4, 24) inside yields (104, 74).
        if (!XTranslateCoordinates(c.display(), window, a.root, 0, 0, &rx, &ry, &child)) {
            return std::nullopt;
        }
        return XWindowGeometry{rx, ry, a.width, a.height, a.map_state == IsViewable};
    }

    std::vector<unsigned long> cardinalProperty(const XConnection& c, XId window, XId property) override {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 1024 items come back and a property of 1500
        // is cut to its first 1024. A missing property succeeds with format 0 and so ends as an
        // empty vector, just like one without items.
        if (XGetWindowProperty(c.display(), window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success) {
            return {};
        }
        XFreeGuard<unsigned char> guard{data};
        if (format != 32 || data == nullptr) return {};
        // Xlib hands 32-bit items back as longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        return {items, items + count};
    }

    std::optional<std::string> textProperty(const XConnection& c, XId window, XId property) override {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Here 4096 units of four bytes allow 16384 bytes of text; the rest is cut off. Any
        // property type with 8-bit items is accepted and its bytes are returned undecoded.
        if (XGetWindowProperty(c.display(), window, property, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success) {
            return std::nullopt;
        }
        XFreeGuard<unsigned char> guard{data};
        if (format != 8 || data == nullptr) return std::nullopt;
        // Built with the count, so zero bytes inside the value, as in lists separated by them, are
        // kept.
        return std::string(reinterpret_cast<const char*>(data), count);
    }

    std::optional<std::pair<std::string, std::string>> windowClass(const XConnection& c, XId window) override {
        XClassHint hint{};
        if (!XGetClassHint(c.display(), window, &hint)) return std::nullopt;
        // Xlib allocates the two strings separately, so each needs its own guard.
        XFreeGuard<char> name{hint.res_name};
        XFreeGuard<char> klass{hint.res_class};
        return std::pair{std::string(hint.res_name ? hint.res_name : ""),
                         std::string(hint.res_class ? hint.res_class : "")};
    }

    bool hasProperty(const XConnection& c, XId window, XId property) override {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // A length of 0 fetches the type without any data. The type is None only if the property
        // does not exist, so one that is present but empty still counts.
        if (XGetWindowProperty(c.display(), window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success) {
            return false;
        }
        XFreeGuard<unsigned char> guard{data};
        return type != None;
    }

    bool sendRootClientMessage(const XConnection& c, XId window, XId type, const std::vector<long>& data) override {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        // A 32-bit client message carries five longs: further values are ignored, and ones not
        // given stay 0 from the initialiser.
        for (size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
        // Goes to the root under the substructure masks, which is how a window manager receives
        // requests; `window` is only the subject of the message. A nonzero status means the event
        // could be encoded, not that anyone acted on it.
        const Status sent = XSendEvent(c.display(), DefaultRootWindow(c.display()), False,
                                       SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(c.display());
        return sent != 0;
    }

    bool setCardinalProperty(const XConnection& c, XId window, XId property, XId type,
                             const std::vector<unsigned long>& values) override {
        // For format 32 Xlib expects an array of longs whatever their width, so the vector passes
        // as it is. An empty one leaves the property in place with no items.
        XChangeProperty(c.display(), window, property, type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        // Waits until the server has handled the change, so an error it causes reaches the error
        // handler before this returns; the return value does not report it.
        XSync(c.display(), False);
        return true;
    }

    XId selectionOwner(const XConnection& c, XId selection) override {
        // None (0) when nobody owns the selection.
        return XGetSelectionOwner(c.display(), selection);
    }
};

}  // namespace

XApi& realXApi() {
    // Built on the first call and shared by later ones.
    static RealXApi api;
    return api;
}

}  // namespace platform::x11
