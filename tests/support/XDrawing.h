#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Drawing on a test X server's root window, for the capture tests: filled rectangles in 24-bit
// colours, flushed and synced so the server holds them when the call returns.
namespace lumaro::test {

struct Bar {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::array<uint8_t, 3> rgb{0, 0, 0};
};

class XDrawing {
public:
    // Null when the display does not open.
    static std::unique_ptr<XDrawing> open(const std::string& displayName);
    ~XDrawing();
    XDrawing(const XDrawing&) = delete;
    XDrawing& operator=(const XDrawing&) = delete;

    void fill(const Bar& bar);
    void fill(const std::vector<Bar>& bars);
    // `count` vertical bars of these colours over the whole screen.
    std::vector<Bar> colourBars(const std::vector<std::array<uint8_t, 3>>& colours);
    int screenWidth() const;
    int screenHeight() const;

private:
    XDrawing() = default;
    struct State;
    std::unique_ptr<State> state_;
};

// Eight well-separated colours.
std::vector<std::array<uint8_t, 3>> standardBarColours();
// The same colours in another order, so a redraw changes every bar.
std::vector<std::array<uint8_t, 3>> shiftedBarColours();

}  // namespace lumaro::test
