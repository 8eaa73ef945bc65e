#pragma once
// Reading back what a canvas drew into an image.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "cairo/image.hpp"

namespace tl::test {

struct Rgba {
    int red = 0, green = 0, blue = 0, alpha = 0; // premultiplied, 0 .. 255
};

inline Rgba rgba(const Image& image, int x, int y) {
    const uint32_t p = image.pixel(x, y);
    return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(p >> 24)};
}

// Device pixels painted at all, as a half-open box; empty when none were.
struct Ink {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0; }
    double centreX() const { return (x0 + x1) / 2.0; }
    double centreY() const { return (y0 + y1) / 2.0; }
};

inline Ink ink(const Image& image, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    if (x1 < 0) x1 = image.width();
    if (y1 < 0) y1 = image.height();
    Ink box{x1, y1, x0, y0};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (image.pixel(x, y) >> 24) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
            }
    if (box.x1 <= box.x0) return {};
    return box;
}

inline Image drawn(double width, double height, double scale, const Drawing& drawing) {
    Image image(width, height, scale);
    image.draw(drawing);
    return image;
}

// The largest difference of any channel of any pixel; images of unequal
// sizes differ by 256.
inline int difference(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            for (int shift = 0; shift < 32; shift += 8)
                most = std::max(most, std::abs(int(p >> shift & 0xFF) - int(q >> shift & 0xFF)));
        }
    return most;
}

inline Path rectangle(const Rect& r, double radius = 0) {
    Path p;
    p.roundedRect(r, radius);
    return p;
}

} // namespace tl::test
