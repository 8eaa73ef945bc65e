#pragma once
// What the panel draws with. The panel's drawing code uses only this; a
// backend draws it into a window or an image.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "panel/geometry.hpp"

namespace tl {

// sRGB components and alpha, each 0 .. 1.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// 0xRRGGBB with an alpha.
constexpr Colour srgb(uint32_t hex, double alpha = 1) {
    return {double(hex >> 16 & 0xFF) / 255, double(hex >> 8 & 0xFF) / 255, double(hex & 0xFF) / 255,
            alpha};
}

// A free path of straight and cubic segments, kept by value so that caches
// can hold it between frames.
class Path {
  public:
    enum Kind : uint8_t { move, line, curve, close };
    struct Element {
        Kind kind;
        Point to;     // move, line, curve
        Point c1, c2; // curve only
    };

    void moveTo(Point p) { _elements.push_back({move, p, {}, {}}); }
    void lineTo(Point p) { _elements.push_back({line, p, {}, {}}); }
    void curveTo(Point c1, Point c2, Point to) { _elements.push_back({curve, to, c1, c2}); }
    void closePath() { _elements.push_back({close, {}, {}, {}}); }
    // A closed rounded rectangle; the radius is limited to half the shorter side.
    void roundedRect(const Rect& r, double radius);
    void clear() { _elements.clear(); }
    void reserve(size_t n) { _elements.reserve(n); }
    bool empty() const { return _elements.empty(); }
    const std::vector<Element>& elements() const { return _elements; }

  private:
    std::vector<Element> _elements;
};

enum class Weight { medium, semibold, bold };
enum class Align { left, centre, right };
enum class Cap { butt, round };
enum class Join { miter, round };

struct Font {
    double size = 13;
    Weight weight = Weight::medium;
    bool monospacedDigits = false; // tabular figures
};

// In points; descender is negative (below the baseline).
struct FontMetrics {
    double ascender = 0;
    double descender = 0;
    double leading = 0;
};

class Canvas;

// What a backend keeps of a picture; only the backend that made it reads it.
struct PictureData {
    virtual ~PictureData() = default;
};

// Pixels drawn once and painted again while nothing they show has changed:
// `key` names what they show, `rect` where, `scale` at how many device
// pixels per point they were made. Empty until a canvas first paints it.
struct Picture {
    std::shared_ptr<const PictureData> pixels;
    uint64_t key = 0;
    Rect rect;
    double scale = 0;
};

using Drawing = std::function<void(Canvas&)>;

class Canvas {
  public:
    // Graphics state: colours, line width, cap, join and clip.
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void clip(const Rect& r) = 0; // intersects the current clip

    virtual void fillColour(Colour c) = 0;
    virtual void strokeColour(Colour c) = 0;
    virtual void lineWidth(double width) = 0;
    virtual void lineCap(Cap cap) = 0;
    virtual void lineJoin(Join join) = 0;

    virtual void fill(const Path& path) = 0;   // non-zero winding, in the fill colour
    virtual void stroke(const Path& path) = 0; // in the stroke colour

    // One line of UTF-8 text in the fill colour, its line box at the top of r,
    // aligned horizontally in r and cut at the tail with an ellipsis when wider.
    virtual void text(std::string_view utf8, const Rect& r, const Font& font, Align align) = 0;
    virtual FontMetrics metrics(const Font& font) = 0;
    // Width of one line of text, uncut.
    virtual double advance(std::string_view utf8, const Font& font) = 0;

    // A named icon scaled so that its larger side is `size`, centred on
    // `centre`, in `colour` with the icon's coverage; nothing for an unknown name.
    virtual void symbol(std::string_view name, Point centre, double size, Colour colour) = 0;

    // Paints `p` at r. When it holds no pixels made here for `key`, r and this
    // canvas's scale, `draw` first runs on a fresh canvas (default graphics
    // state, no clip) into a transparent buffer over r on the same device
    // pixel grid, so that painting it looks like drawing directly.
    virtual void picture(Picture& p, uint64_t key, const Rect& r, const Drawing& draw) = 0;

    // Calls paint(canvas, i) for every i from 0 to count - 1, in any order
    // and perhaps at the same time, each on a canvas of its own with this
    // one's transform. For parts that each clip themselves to a region that
    // no other part and nothing drawn later touches, and set every graphics
    // state they use; they see what was drawn before the call.
    using Part = std::function<void(Canvas&, int)>;
    virtual void apart(int count, const Part& paint) {
        for (int i = 0; i < count; ++i)
            paint(*this, i);
    }

    // Device pixels per point, whose grid starts at the origin: lines placed
    // on it look as sharp as text.
    virtual double pixels() const = 0;

  protected:
    ~Canvas() = default;
};

} // namespace tl
