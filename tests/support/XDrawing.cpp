/*
 * Paints solid rectangles straight onto the root window through one connection and one graphics
 * context, both owned by State. open() creates them, colourBars() works out a row of bars and
 * hands it to fill(), and fill() draws and then syncs. The returned bars tell a caller which
 * colour to expect where.
 */
#include "support/XDrawing.h"

#include <X11/Xlib.h>

#include <algorithm>

namespace lumaro::test {

struct XDrawing::State {
    Display* display = nullptr;
    GC gc = nullptr;
    // The graphics context belongs to the connection, so it is freed before the connection closes.
    ~State() {
        if (gc) XFreeGC(display, gc);
        if (display) XCloseDisplay(display);
    }
};

std::unique_ptr<XDrawing> XDrawing::open(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return nullptr;
    std::unique_ptr<XDrawing> drawing(new XDrawing());
    drawing->state_ = std::make_unique<State>();
    drawing->state_->display = display;
    drawing->state_->gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    return drawing;
}

XDrawing::~XDrawing() = default;

void XDrawing::fill(const Bar& bar) { fill(std::vector<Bar>{bar}); }

void XDrawing::fill(const std::vector<Bar>& bars) {
    auto* d = state_->display;
    for (const auto& bar : bars) {
        // Packed as 0xRRGGBB: {30, 200, 220} becomes 0x1EC8DC.
        const unsigned long pixel =
            (static_cast<unsigned long>(bar.rgb[0]) << 16) | (static_cast<unsigned long>(bar.rgb[1]) << 8) | bar.rgb[2];
        XSetForeground(d, state_->gc, pixel);
        XFillRectangle(d, DefaultRootWindow(d), state_->gc, bar.x, bar.y, static_cast<unsigned>(bar.width),
                       static_cast<unsigned>(bar.height));
    }
    XSync(d, False);
}

std::vector<Bar> XDrawing::colourBars(const std::vector<std::array<uint8_t, 3>>& colours) {
    std::vector<Bar> bars;
    const int w = screenWidth(), h = screenHeight();
    const int n = static_cast<int>(colours.size());
    for (int i = 0; i < n; ++i) {
        // Each edge is computed from the full width, so rounding leaves no gap or overlap: with
        // 1366 pixels and 8 colours the first bars span 0 to 170 and 170 to 341. An empty list
        // skips the loop, so nothing is divided by zero.
        const int x0 = w * i / n, x1 = w * (i + 1) / n;
        bars.push_back({x0, 0, x1 - x0, h, colours[static_cast<size_t>(i)]});
    }
    fill(bars);
    return bars;
}

int XDrawing::screenWidth() const { return DisplayWidth(state_->display, DefaultScreen(state_->display)); }
int XDrawing::screenHeight() const { return DisplayHeight(state_->display, DefaultScreen(state_->display)); }

std::vector<std::array<uint8_t, 3>> standardBarColours() {
    return {{235, 235, 235}, {230, 220, 30}, {30, 200, 220}, {40, 200, 40},
            {220, 40, 220},  {220, 40, 40},  {40, 40, 220},  {20, 20, 20}};
}

std::vector<std::array<uint8_t, 3>> shiftedBarColours() {
    auto colours = standardBarColours();
    // Position i takes the colour from i + 3, wrapping round, so the first bar turns from {235,
    // 235, 235} to {40, 200, 40}.
    std::rotate(colours.begin(), colours.begin() + 3, colours.end());
    return colours;
}

}  // namespace lumaro::test
