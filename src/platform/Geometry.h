#pragma once

#include <algorithm>
#include <optional>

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

// The window system's rectangle rules. A rectangle with a negative width or height stands for
// the same area as its standardised form, and every rule below reads it that way. In a
// namespace of their own, so that argument lookup never pulls them into a caller that keeps
// rules of its own under the same names.
namespace rect {

inline Rect standardized(const Rect& r) {
    Rect s = r;
    if (s.width < 0) {
        s.x += s.width;
        s.width = -s.width;
    }
    if (s.height < 0) {
        s.y += s.height;
        s.height = -s.height;
    }
    return s;
}
inline double minX(const Rect& r) { return std::min(r.x, r.x + r.width); }
inline double maxX(const Rect& r) { return std::max(r.x, r.x + r.width); }
inline double minY(const Rect& r) { return std::min(r.y, r.y + r.height); }
inline double maxY(const Rect& r) { return std::max(r.y, r.y + r.height); }
inline double midX(const Rect& r) { return r.x + r.width / 2; }
inline double midY(const Rect& r) { return r.y + r.height / 2; }
// No area: a zero width or height.
inline bool isEmpty(const Rect& r) { return r.width == 0 || r.height == 0; }

// Half-open: the minimum edges are inside, the maximum edges outside, so two rectangles that
// share an edge never both hold a point of it.
inline bool contains(const Rect& r, Point p) {
    const Rect s = standardized(r);
    return p.x >= s.x && p.x < s.x + s.width && p.y >= s.y && p.y < s.y + s.height;
}

// Only overlapping interiors intersect: rectangles that merely touch, or have no area, do not.
inline bool intersects(const Rect& a, const Rect& b) {
    const Rect s = standardized(a);
    const Rect t = standardized(b);
    if (isEmpty(s) || isEmpty(t)) return false;
    return s.x < t.x + t.width && t.x < s.x + s.width && s.y < t.y + t.height && t.y < s.y + s.height;
}

// Moves every edge inward by dx on the sides and dy at top and bottom (outward for negative
// values); none when the rectangle would turn inside out.
inline std::optional<Rect> insetBy(const Rect& r, double dx, double dy) {
    Rect s = standardized(r);
    s.x += dx;
    s.y += dy;
    s.width -= 2 * dx;
    s.height -= 2 * dy;
    if (s.width < 0 || s.height < 0) return std::nullopt;
    return s;
}

}  // namespace rect

}  // namespace platform
