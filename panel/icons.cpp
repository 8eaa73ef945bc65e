/*
 * Turns coordinates set by hand into vector icons and hands them out by name. Shapes are drawn
 * with a Pen wherever is convenient, then measured and shifted by box, so the numbers within one
 * icon matter only relative to each other. The first call to icon or iconNames builds the whole
 * set, and later calls read that same set. Nothing changes it afterwards, so pointers and names
 * handed out stay good until statics are destroyed at exit.
 */
#include "panel/icons.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tl {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kQuarter = 0.5522847498307936; // cubic control distance of a quarter circle
constexpr double kLine = 2.2;                   // the set's usual stroke, in icon units

// Builds one path, optionally rotated about a point, so that shapes can be
// drawn upright and turned into place.
class Pen {
  public:
    Pen() = default;
    Pen(double degrees, Point about)
        : _cos(std::cos(degrees * kPi / 180)), _sin(std::sin(degrees * kPi / 180)), _about(about) {}

    Pen& move(double x, double y) {
        _path.moveTo(at({x, y}));
        _open = true;
        return *this;
    }
    Pen& line(double x, double y) {
        _path.lineTo(at({x, y}));
        return *this;
    }
    Pen& curve(double x1, double y1, double x2, double y2, double x, double y) {
        _path.curveTo(at({x1, y1}), at({x2, y2}), at({x, y}));
        return *this;
    }
    Pen& close() {
        _path.closePath();
        _open = false;
        return *this;
    }
    // A circular arc from angle a0 to a1 in degrees (clockwise on screen when
    // a1 > a0), joined to the open path by a line or starting a new one.
    Pen& arc(double cx, double cy, double r, double a0, double a1) {
        // One cubic follows a circle closely up to a quarter turn, so the sweep is cut into pieces
        // of at most 90 degrees: 180 gives two, 200 gives three. The 1e-9 keeps a rounding error
        // just above a whole quarter from adding a piece, and the minimum of 1 keeps a zero sweep
        // from dividing by zero.
        const int n = std::max(1, int(std::ceil(std::abs(a1 - a0) / 90 - 1e-9)));
        const double step = (a1 - a0) / n * kPi / 180;
        // Control distance for one piece as a fraction of the radius; for 90 degrees it comes to
        // 0.5523, the same as kQuarter. It takes the sign of step, which turns the control points
        // round for an arc drawn with falling angles.
        const double k = 4.0 / 3 * std::tan(step / 4);
        double a = a0 * kPi / 180;
        const double x0 = cx + r * std::cos(a), y0 = cy + r * std::sin(a);
        _open ? line(x0, y0) : move(x0, y0);
        for (int i = 0; i < n; ++i) {
            const double b = a + step;
            const double ax = cx + r * std::cos(a), ay = cy + r * std::sin(a);
            const double bx = cx + r * std::cos(b), by = cy + r * std::sin(b);
            curve(ax - k * r * std::sin(a), ay + k * r * std::cos(a), bx + k * r * std::sin(b),
                  by - k * r * std::cos(b), bx, by);
            a = b;
        }
        return *this;
    }
    // A polyline through `points` whose inner corners are rounded with
    // `radius`; closed, every corner is rounded.
    Pen& rounded(std::initializer_list<Point> points, double radius, bool closed) {
        const std::vector<Point> p(points);
        const size_t n = p.size();
        // The point where the rounding of corner v starts on the side to w. Stopping at half the
        // side lets two neighbouring corners meet in its middle instead of overlapping: the
        // folder's slanted side is about 3.98 long, so its radius of 2.2 is cut to 1.99.
        // Neighbouring points must differ, because the step divides by their distance.
        auto toward = [&](Point v, Point w) {
            const double dx = w.x - v.x, dy = w.y - v.y, d = std::hypot(dx, dy);
            const double r = std::min(radius, d / 2);
            return Point{v.x + dx / d * r, v.y + dy / d * r};
        };
        if (!closed) move(p[0].x, p[0].y);
        // An open polyline skips its first and last point, which are plain ends. A closed one
        // takes each point as a corner, and the modulo finds the neighbours across the seam.
        for (size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
            const Point v = p[i], a = toward(v, p[(i + n - 1) % n]), b = toward(v, p[(i + 1) % n]);
            // A closed outline starts where the first corner's rounding begins, not at p[0], so
            // close() can draw the last straight side up to exactly that point.
            if (closed && i == 0)
                move(a.x, a.y);
            else
                line(a.x, a.y);
            // The controls lie on the two sides, so the curve leaves and arrives along them
            // without a kink. At a right angle this is a quarter circle; at other angles it is a
            // smooth bend.
            curve(a.x + (v.x - a.x) * kQuarter, a.y + (v.y - a.y) * kQuarter,
                  b.x + (v.x - b.x) * kQuarter, b.y + (v.y - b.y) * kQuarter, b.x, b.y);
        }
        if (closed)
            close();
        else
            line(p[n - 1].x, p[n - 1].y);
        return *this;
    }
    Pen& roundedRect(double x, double y, double w, double h, double radius) {
        return rounded({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, radius, true);
    }

    // Both finishers move the path out, so a pen is used up by the first of them and must not be
    // drawn with or finished again.
    IconShape filled() { return {std::move(_path), 0}; }
    IconShape stroked(double width = kLine) { return {std::move(_path), width}; }

  private:
    // Rotates about _about. As y grows downward, positive degrees turn clockwise on screen. Each
    // point passes through here on its way into the path, so callers keep to upright coordinates.
    Point at(Point p) const {
        const double x = p.x - _about.x, y = p.y - _about.y;
        return {_about.x + x * _cos - y * _sin, _about.y + x * _sin + y * _cos};
    }

    Path _path;
    double _cos = 1;
    double _sin = 0;
    Point _about;
    // Whether a subpath is under way: arc draws a line to its start if so and moves there if not.
    // After close() the next arc therefore starts a new subpath.
    bool _open = false;
};

// Moves the shapes so that their ink starts at 0, 0 and makes the box its extent.
Icon box(std::vector<IconShape> shapes) {
    // The limits start inside out so that the first point sets all four. The shapes must hold at
    // least one point between them, or the size would come from these starting values.
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    // With round caps and joins the ink reaches half the stroke beyond the path in each direction,
    // so widening each point by half is enough.
    auto add = [&](Point p, double half) {
        x0 = std::min(x0, p.x - half);
        y0 = std::min(y0, p.y - half);
        x1 = std::max(x1, p.x + half);
        y1 = std::max(y1, p.y + half);
    };
    for (const IconShape& s : shapes) {
        const double half = s.stroke / 2;
        Point last{};
        for (const Path::Element& e : s.path.elements()) {
            if (e.kind == Path::curve) {
                // A curve's control points can lie well outside its ink and would make the box too
                // large, so points on the curve itself are measured, 32 steps from `last`, where
                // the previous element ended. For a straight line the end points suffice.
                for (int i = 1; i <= 32; ++i) {
                    const double t = i / 32.0, u = 1 - t;
                    add({u * u * u * last.x + 3 * u * u * t * e.c1.x + 3 * u * t * t * e.c2.x +
                             t * t * t * e.to.x,
                         u * u * u * last.y + 3 * u * u * t * e.c1.y + 3 * u * t * t * e.c2.y +
                             t * t * t * e.to.y},
                        half);
                }
            } else if (e.kind != Path::close) {
                add(e.to, half);
            }
            if (e.kind != Path::close) last = e.to;
        }
    }
    // For chevron.down the points span 2 to 20 by 2 to 11 and half the stroke is 1.3, so ink runs
    // from 0.7 to 21.3 and 0.7 to 12.3, giving a box of 20.6 by 11.6.
    Icon icon{x1 - x0, y1 - y0, {}};
    for (IconShape& s : shapes) {
        IconShape moved{{}, s.stroke};
        for (const Path::Element& e : s.path.elements()) {
            auto shift = [&](Point p) { return Point{p.x - x0, p.y - y0}; };
            switch (e.kind) {
            case Path::move:
                moved.path.moveTo(shift(e.to));
                break;
            case Path::line:
                moved.path.lineTo(shift(e.to));
                break;
            case Path::curve:
                moved.path.curveTo(shift(e.c1), shift(e.c2), shift(e.to));
                break;
            case Path::close:
                moved.path.closePath();
                break;
            }
        }
        icon.shapes.push_back(std::move(moved));
    }
    return icon;
}

// A four-pointed star with concave sides.
IconShape star(double cx, double cy, double r) {
    // The control point of each side, q away from the centre on both axes. The curve is pulled
    // toward it without touching it: for r = 8.5 the middle of a side lies about 2.8 from the
    // centre on each axis, where a straight side would have 4.25.
    const double q = 0.16 * r; // where the sides bend toward the centre
    // The point a must be where the pen already stands, since the controls are worked out from it
    // while the curve starts at the pen. The four calls below keep this by each starting at the
    // end of the one before.
    auto side = [&](Pen& pen, double ax, double ay, double bx, double by, double qx, double qy) {
        // A quadratic bend through q, as a cubic.
        pen.curve(ax + (qx - ax) * 2 / 3, ay + (qy - ay) * 2 / 3, bx + (qx - bx) * 2 / 3,
                  by + (qy - by) * 2 / 3, bx, by);
    };
    Pen pen;
    pen.move(cx, cy - r);
    side(pen, cx, cy - r, cx + r, cy, cx + q, cy - q);
    side(pen, cx + r, cy, cx, cy + r, cx + q, cy + q);
    side(pen, cx, cy + r, cx - r, cy, cx - q, cy + q);
    side(pen, cx - r, cy, cx, cy - r, cx - q, cy - q);
    return pen.close().filled();
}

// A chain link: a capsule along the x axis, turned by `degrees` about the origin.
IconShape capsule(double cx, double halfLength, double r, double degrees) {
    Pen pen(degrees, {0, 0});
    // The second arc starts with a line from the end of the first, which makes one long side;
    // close() draws the other.
    pen.arc(cx + halfLength, 0, r, -90, 90).arc(cx - halfLength, 0, r, 90, 270).close();
    return pen.stroked(2.3);
}

std::vector<std::pair<std::string_view, Icon>> makeIcons() {
    std::vector<std::pair<std::string_view, Icon>> set;
    // The set keeps only a view of the name, so callers must pass text that lives as long as the
    // set, such as a string literal.
    auto add = [&](std::string_view name, std::vector<IconShape> shapes) {
        set.emplace_back(name, box(std::move(shapes)));
    };

    add("chevron.down", {Pen().move(2, 2).line(11, 11).line(20, 2).stroked(2.6)});

    // Before turning, the links reach from -12.3 to 1.7 and from -1.7 to 12.3 along x, so they
    // overlap by 3.4 about the origin.
    add("link", {capsule(-5.3, 3.3, 3.7, -45), capsule(5.3, 3.3, 3.7, -45)});

    {
        std::vector<IconShape> keys{Pen().roundedRect(1, 1, 20, 17, 2.8).stroked(2)};
        // The three positions split the outline, 1 to 21, into four keys 5 wide. Each dividing
        // line starts at 10.5, inside the black key that ends at 11, so no gap shows between them.
        for (double x : {6.0, 11.0, 16.0}) {
            keys.push_back(Pen().roundedRect(x - 1.7, 1, 3.4, 10, 0.9).filled());
            keys.push_back(Pen().move(x, 10.5).line(x, 18).stroked(1.5));
        }
        add("pianokeys", std::move(keys));
    }

    {
        IconShape triangle = Pen().rounded({{2, 2}, {16.5, 10.5}, {2, 19}}, 1.6, true).filled();
        add("play.fill", {triangle, {triangle.path, 1.6}}); // the outline rounds the tips
    }

    add("stop.fill", {Pen().roundedRect(0, 0, 16, 16, 3.6).filled()});

    add("folder",
        {Pen()
             .rounded({{1, 1.5}, {8.4, 1.5}, {10.9, 4.6}, {23, 4.6}, {23, 19}, {1, 19}}, 2.2, true)
             .stroked(2),
         Pen().move(1, 8.2).line(23, 8.2).stroked(2)});

    add("number", {Pen().move(8.6, 1.5).line(6.4, 20.5).stroked(),
                   Pen().move(15.1, 1.5).line(12.9, 20.5).stroked(),
                   Pen().move(3, 7.5).line(18.5, 7.5).stroked(),
                   Pen().move(1.6, 14.5).line(17.1, 14.5).stroked()});

    // The shackle's legs end at 10.5, below the body's top edge at 9.5, so that the two join.
    add("lock.fill",
        {Pen().roundedRect(0, 9.5, 17, 13, 2.8).filled(),
         Pen().move(3.9, 10.5).arc(8.5, 6.3, 4.6, 180, 360).line(13.1, 10.5).stroked(2.4)});

    // The falling angles take the arc from the right leg over the top to the left, where the short
    // leg ends at 6.4, clear of the body.
    add("lock.open",
        {Pen().roundedRect(1, 11, 16, 11.5, 2.6).stroked(2),
         Pen().move(13.1, 11.5).arc(8.5, 5.6, 4.6, 360, 180).line(3.9, 6.4).stroked(2.3)});

    // The arc begins at 13.1 - 6.4 = 6.7, the height of the shaft, so the line that joins them has
    // no length. Changing the radius or centre alone would put a step there.
    add("arrow.uturn.backward", {Pen().move(6.8, 1.5).line(1.6, 6.7).line(6.8, 11.9).stroked(2.3),
                                 Pen()
                                     .move(1.6, 6.7)
                                     .line(12.5, 6.7)
                                     .arc(12.5, 13.1, 6.4, -90, 90)
                                     .line(7.5, 19.5)
                                     .stroked(2.3)});

    add("shuffle",
        {Pen().move(1.5, 5).line(5, 5).curve(10.5, 5, 11, 15, 16.5, 15).line(20.5, 15).stroked(),
         Pen().move(1.5, 15).line(5, 15).curve(10.5, 15, 11, 5, 16.5, 5).line(20.5, 5).stroked(),
         Pen().move(17.3, 1.8).line(20.5, 5).line(17.3, 8.2).stroked(),
         Pen().move(17.3, 11.8).line(20.5, 15).line(17.3, 18.2).stroked()});

    add("square.and.arrow.down",
        {Pen()
             .rounded({{6.6, 8}, {2, 8}, {2, 21}, {18, 21}, {18, 8}, {13.4, 8}}, 2.6, false)
             .stroked(),
         Pen().move(10, 1.5).line(10, 14.6).stroked(),
         Pen().move(6.2, 10.8).line(10, 14.6).line(13.8, 10.8).stroked()});

    // A hand pointing up with its index finger, and the line it draws.
    add("hand.draw", {Pen()
                          .move(7, 13.5)
                          .line(7, 4.2)
                          .arc(8.9, 4.2, 1.9, 180, 360)
                          .line(10.8, 11)
                          .arc(12.55, 11.2, 1.75, 180, 360)
                          .arc(16.05, 11.8, 1.75, 180, 360)
                          .line(17.8, 17)
                          .curve(17.8, 20.4, 15.5, 22.5, 12.3, 22.5)
                          .line(11.3, 22.5)
                          .curve(9, 22.5, 7.4, 21.4, 6.2, 19.6)
                          .line(3.3, 15.2)
                          .curve(2.6, 14.1, 3, 12.8, 4.1, 12.5)
                          .curve(5.1, 12.2, 6.1, 12.6, 7, 13.5)
                          .stroked(1.9),
                      Pen().move(14.3, 11.3).line(14.3, 13.8).stroked(1.5),
                      Pen().move(10.8, 11).line(10.8, 13.8).stroked(1.5),
                      Pen()
                          .move(12.5, 5)
                          .curve(14.5, 1.5, 17.5, 1.5, 18.5, 3.8)
                          .curve(19.3, 5.6, 21.5, 5.8, 22.5, 3.5)
                          .stroked(1.6)});

    add("sparkles", {star(9, 13.5, 8.5), star(19.5, 5, 4.2), star(19.2, 18.2, 2.9)});

    // Six spokes about the centre, as a bold mathematical asterisk.
    {
        // Half of a spoke pair 4.5 long at 30 degrees: about 3.90 across and 2.25 down. Three
        // strokes through 5, 5 then give six ends 60 degrees apart.
        const double dx = 4.5 * std::cos(kPi / 6), dy = 4.5 * std::sin(kPi / 6);
        add("asterisk", {Pen().move(5, 0.5).line(5, 9.5).stroked(1.9),
                         Pen().move(5 - dx, 5 - dy).line(5 + dx, 5 + dy).stroked(1.9),
                         Pen().move(5 - dx, 5 + dy).line(5 + dx, 5 - dy).stroked(1.9)});
    }
    return set;
}

const std::vector<std::pair<std::string_view, Icon>>& icons() {
    // Built once, on first use; the language makes other threads wait for that.
    static const auto set = makeIcons();
    return set;
}

} // namespace

const Icon* icon(std::string_view name) {
    // Bound by reference, so &i points into the lasting set and not at a copy that ends with the
    // loop.
    for (const auto& [n, i] : icons())
        if (n == name) return &i;
    return nullptr;
}

const std::vector<std::string_view>& iconNames() {
    static const auto names = [] {
        std::vector<std::string_view> v;
        for (const auto& entry : icons())
            v.push_back(entry.first);
        return v;
    }();
    return names;
}

} // namespace tl
