#pragma once

#include <memory>
#include <string>
#include <vector>

// Every geometry the X server gives one window, as another client sees it: a window that moves
// and resizes in two steps shows the step between them here, however quick it was.
namespace lumaro::test {

class XGeometryWatch {
public:
    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    // Null when the display does not answer.
    static std::unique_ptr<XGeometryWatch> start(const std::string& display, unsigned long window);
    ~XGeometryWatch();
    XGeometryWatch(const XGeometryWatch&) = delete;
    XGeometryWatch& operator=(const XGeometryWatch&) = delete;

    // The geometries the server reported since the last call, in order (after a round trip, so
    // every request made before the call has been answered).
    std::vector<Geometry> take();

private:
    XGeometryWatch() = default;
    void* display_ = nullptr;
};

}  // namespace lumaro::test
