#pragma once
// Points and rectangles in panel points: origin top-left, y grows downward.

namespace tl {

struct Point {
    double x = 0;
    double y = 0;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Half-open on both axes; an empty rectangle contains no point.
    bool contains(Point p) const {
        return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

} // namespace tl
