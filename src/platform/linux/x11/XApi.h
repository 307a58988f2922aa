#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11/XConnection.h"

// The Xlib, XTest and XRandR calls that the pointer sink, window accessibility, displays and
// cursor images make, one method each, on the connection the backend owns. Those backends
// reason only through this class, so a test can put a fake server behind them; the real one is
// `realXApi()`, which the Qt hosts and the frontmost app's name use too. The other backends of this folder call Xlib
// directly. Ids are Xlib's XIDs (Window, Atom).
namespace platform::x11 {

using XId = unsigned long;
inline constexpr XId kNoXId = 0;

struct XMonitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    // The monitor's name atom: the id that every display reader of the process gives it.
    unsigned long name = 0;
};

struct XPointerState {
    XId root = kNoXId;
    XId child = kNoXId;
    int rootX = 0;
    int rootY = 0;
    unsigned int mask = 0;  // Xlib's key and button mask bits
};

// A cursor image: its size and hot spot in pixels and one ARGB pixel per 32-bit value
// (alpha in the top byte), row by row.
struct XCursorImage {
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    std::vector<uint32_t> argb;
};

struct XWindowGeometry {
    int x = 0;  // in root coordinates
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

// Xlib's modifier mask bits, for readers of `XPointerState::mask`.
namespace XMask {
inline constexpr unsigned int shift = 1u << 0;
inline constexpr unsigned int lock = 1u << 1;
inline constexpr unsigned int control = 1u << 2;
inline constexpr unsigned int mod1 = 1u << 3;
inline constexpr unsigned int mod4 = 1u << 6;
}  // namespace XMask

class XApi {
public:
    virtual ~XApi() = default;

    virtual XId defaultRootWindow(const XConnection& c) = 0;
    virtual std::pair<int, int> screenSize(const XConnection& c) = 0;
    virtual XId internAtom(const XConnection& c, const std::string& name, bool onlyIfExists) = 0;
    virtual void flush(const XConnection& c) = 0;
    virtual void sync(const XConnection& c) = 0;

    // XRandR 1.5 monitors of the root window; empty when the extension is missing.
    virtual std::vector<XMonitor> monitors(const XConnection& c) = 0;

    // XTest. `screen` -1 is the screen the pointer is on.
    virtual bool testFakeMotion(const XConnection& c, int x, int y) = 0;
    virtual bool testFakeButton(const XConnection& c, unsigned int button, bool press) = 0;
    virtual bool hasXTest(const XConnection& c) = 0;

    virtual std::optional<XPointerState> queryPointer(const XConnection& c, XId window) = 0;
    // XWarpPointer to root coordinates; false where the wrapper has none.
    virtual bool warpPointer(const XConnection& c, XId root, int x, int y) {
        (void)c, (void)root, (void)x, (void)y;
        return false;
    }
    // The current cursor image (XFixes); none where the wrapper or the server has none.
    virtual std::optional<XCursorImage> cursorImage(const XConnection& c) {
        (void)c;
        return std::nullopt;
    }
    // The child of `parent` that contains the point given in root coordinates, if any.
    virtual std::optional<XId> childAt(const XConnection& c, XId parent, int rootX, int rootY) = 0;
    virtual std::optional<XId> parentOf(const XConnection& c, XId window) = 0;
    virtual std::optional<XWindowGeometry> geometry(const XConnection& c, XId window) = 0;
    // A property as 32-bit items (CARDINAL, WINDOW, ATOM); empty when not set.
    virtual std::vector<unsigned long> cardinalProperty(const XConnection& c, XId window, XId property) = 0;
    virtual std::optional<std::string> textProperty(const XConnection& c, XId window, XId property) = 0;
    // WM_CLASS as instance and class.
    virtual std::optional<std::pair<std::string, std::string>> windowClass(const XConnection& c, XId window) = 0;
    virtual bool hasProperty(const XConnection& c, XId window, XId property) = 0;
    // A 32-bit client message to the root window, as window managers expect EWMH requests.
    virtual bool sendRootClientMessage(const XConnection& c, XId window, XId type, const std::vector<long>& data) = 0;
    // Replaces a window property with 32-bit items of `type` (ATOM, CARDINAL, or the property's
    // own type for _MOTIF_WM_HINTS), as a client sets them before its window is mapped.
    virtual bool setCardinalProperty(const XConnection& c, XId window, XId property, XId type,
                                     const std::vector<unsigned long>& values) {
        (void)c, (void)window, (void)property, (void)type, (void)values;
        return false;
    }
    // The window that owns a selection ("_NET_WM_CM_S0": a compositing manager runs); none
    // when nobody does or the wrapper cannot tell.
    virtual XId selectionOwner(const XConnection& c, XId selection) {
        (void)c, (void)selection;
        return kNoXId;
    }
};

// Xlib itself.
XApi& realXApi();

}  // namespace platform::x11
