#include "panel/canvas.hpp"

#include <algorithm>

namespace tl {

void Path::roundedRect(const Rect& r, double radius) {
    double k = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    const double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
    if (k <= 0) {
        moveTo({x0, y0});
        lineTo({x1, y0});
        lineTo({x1, y1});
        lineTo({x0, y1});
        closePath();
        return;
    }
    // Quarter circles as cubic curves.
    const double c = k * 0.5522847498307936;
    moveTo({x0 + k, y0});
    lineTo({x1 - k, y0});
    curveTo({x1 - k + c, y0}, {x1, y0 + k - c}, {x1, y0 + k});
    lineTo({x1, y1 - k});
    curveTo({x1, y1 - k + c}, {x1 - k + c, y1}, {x1 - k, y1});
    lineTo({x0 + k, y1});
    curveTo({x0 + k - c, y1}, {x0, y1 - k + c}, {x0, y1 - k});
    lineTo({x0, y0 + k});
    curveTo({x0, y0 + k - c}, {x0 + k - c, y0}, {x0 + k, y0});
    closePath();
}

} // namespace tl
