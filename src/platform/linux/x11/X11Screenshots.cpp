/*
 * Lists the monitors and client windows of an X server and copies parts of its root window into
 * BGRA buffers. Both captures first turn an id into a rectangle in root coordinates, then hand it
 * to grabLocked, which clips, reads and scales it. The listing and the captures share one
 * connection, so they hold the mutex for their whole run, and grabLocked expects it to be held
 * already. The ids listed are the ones the captures take.
 */
#include "platform/linux/x11/X11Screenshots.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>

#include "platform/linux/x11/XConnection.h"
#include "platform/linux/x11/XProperties.h"

namespace platform::x11 {

namespace {

// Counts the zero bits below a channel mask, so a masked pixel can be moved down to bit 0:
// 0xff0000 gives 16 and 0xff00 gives 8. A zero mask gives 0, as the loop would otherwise never
// end.
int shift(unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++s;
    return s;
}

}  // namespace

std::shared_ptr<X11Screenshots> X11Screenshots::open(const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection) return nullptr;
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<X11Screenshots>(new X11Screenshots(std::move(connection)));
}

X11Screenshots::X11Screenshots(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {}

// Defined here because the header only forward-declares XConnection, and unique_ptr needs the
// complete type to delete it.
X11Screenshots::~X11Screenshots() = default;

std::optional<ShareableContent> X11Screenshots::shareableContent(std::string* error) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    ShareableContent content;
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count)) {
        for (int i = 0; i < count; ++i) {
            content.displays.push_back(
                {static_cast<uint32_t>(monitors[i].name), monitors[i].width, monitors[i].height});
        }
        XRRFreeMonitors(monitors);
    }
    // Without a monitor list the whole screen is offered as display 1, an id captureDisplay
    // resolves the same way.
    if (content.displays.empty()) {
        content.displays.push_back(
            {1, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))});
    }
    for (const unsigned long w : cardinals(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        XWindowAttributes attributes{};
        // A client can close after the list was read; a zero status leaves it out.
        if (XGetWindowAttributes(display, w, &attributes) == 0) continue;
        int x = 0, y = 0;
        Window child = 0;
        // The x and y in the attributes are relative to the parent, often a window manager's
        // frame, so the window's origin is translated to root coordinates instead.
        XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child);
        ShareableWindow window;
        window.id = static_cast<uint32_t>(w);
        const auto pid = cardinals(display, w, "_NET_WM_PID", XA_CARDINAL);
        if (!pid.empty()) window.ownerPID = static_cast<int>(pid[0]);
        XClassHint hint{};
        // Xlib allocates both strings, so the class is copied before each one is freed.
        if (XGetClassHint(display, w, &hint) != 0) {
            if (hint.res_class) window.ownerBundleID = std::string(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        window.frame = {double(x), double(y), double(attributes.width), double(attributes.height)};
        content.windows.push_back(std::move(window));
    }
    if (error) error->clear();
    return content;
}

std::optional<PixelBuffer> X11Screenshots::captureDisplay(uint32_t id, int width, int height) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    int count = 0;
    std::optional<std::array<int, 4>> region;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count)) {
        for (int i = 0; i < count; ++i) {
            if (static_cast<uint32_t>(monitors[i].name) == id) {
                region = std::array<int, 4>{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
            }
        }
        XRRFreeMonitors(monitors);
    }
    // Reached when no monitor's name atom equals the id.
    if (!region && id == 1) {
        region = std::array<int, 4>{0, 0, DisplayWidth(display, DefaultScreen(display)),
                                    DisplayHeight(display, DefaultScreen(display))};
    }
    if (!region) return std::nullopt;
    return grabLocked((*region)[0], (*region)[1], (*region)[2], (*region)[3], width, height);
}

std::optional<PixelBuffer> X11Screenshots::captureWindow(uint32_t id, int width, int height) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    XWindowAttributes attributes{};
    // A window that is unmapped, or has an unmapped ancestor, has no pixels on the screen to read.
    if (XGetWindowAttributes(display, id, &attributes) == 0 || attributes.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return grabLocked(x, y, attributes.width, attributes.height, width, height);
}

// Reads the visible part of the rectangle and scales it to fill the whole output, without padding
// for what was clipped. On a screen 1920 wide, x = -100 with w = 300 leaves columns 0 to 199, and
// those are spread over the full width. A rectangle wholly off the screen or a size of zero or
// less gives nullopt.
std::optional<PixelBuffer> X11Screenshots::grabLocked(int x, int y, int w, int h, int width, int height) {
    Display* display = connection_->display();
    const int screen = DefaultScreen(display);
    // Clipped to the screen: XGetImage fails on any part outside the root.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, DisplayWidth(display, screen)), y1 = std::min(y + h, DisplayHeight(display, screen));
    if (x1 <= x0 || y1 <= y0 || width <= 0 || height <= 0) return std::nullopt;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x0, y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    PixelBuffer out = PixelBuffer::make(width, height, PixelBuffer::Format::bgra);
    const int rs = shift(image->red_mask), gs = shift(image->green_mask), bs = shift(image->blue_mask);
    for (int row = 0; row < height; ++row) {
        // Takes the nearest source row at or above the exact position: 1080 rows into 540 reads 0,
        // 2, 4 up to 1078, and 2 rows into 4 reads 0, 0, 1, 1. Columns work alike.
        const int sy = std::min(row * (y1 - y0) / height, y1 - y0 - 1);
        uint8_t* dst = out.planes[0].data() + row * out.strides[0];
        for (int col = 0; col < width; ++col, dst += 4) {
            const int sx = std::min(col * (x1 - x0) / width, x1 - x0 - 1);
            // XGetPixel deals with the image's byte order and bits per pixel, so the masks alone
            // decide where each channel lies.
            const unsigned long p = XGetPixel(image, sx, sy);
            dst[0] = static_cast<uint8_t>((p & image->blue_mask) >> bs);
            dst[1] = static_cast<uint8_t>((p & image->green_mask) >> gs);
            dst[2] = static_cast<uint8_t>((p & image->red_mask) >> rs);
            dst[3] = 255;
        }
    }
    // Frees the pixel data along with the image structure.
    XDestroyImage(image);
    return out;
}

}  // namespace platform::x11
