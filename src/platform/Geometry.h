#pragma once

// Plain rectangles in points, as the window and display code pass them around. The y axis
// grows in whichever direction the caller's coordinate space says; nothing here assumes one.
namespace platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

}  // namespace platform
