#pragma once
// A canvas that draws nothing and records every call with the graphics state
// it was made in, so tests can ask what was painted where and in which colour.
// A picture it made itself for the same key and rect is not drawn again; a
// fresh canvas records everything.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "panel/canvas.hpp"

namespace tl {

inline bool near(double a, double b, double tolerance = 1e-3) {
    return std::fabs(a - b) <= tolerance;
}

inline bool same(const Rect& a, const Rect& b, double tolerance = 1e-3) {
    return near(a.x, b.x, tolerance) && near(a.y, b.y, tolerance) &&
           near(a.width, b.width, tolerance) && near(a.height, b.height, tolerance);
}

struct RecordingCanvas final : Canvas {
    struct State {
        Colour fill;
        Colour stroke;
        double width = 1;
        Cap cap = Cap::butt;
        Join join = Join::miter;
        std::vector<Rect> clips; // every clip in force, outermost first
    };
    enum class Op { save, restore, clip, fill, stroke, text, symbol, picture };
    struct Call {
        Op op;
        State state;
        Path path;        // fill, stroke
        Rect rect;        // clip, text
        std::string text; // text; the name of a symbol
        Font font;
        Align align = Align::left;
        Point centre; // symbol
        double size = 0;
        Colour colour;      // symbol
        uint64_t key = 0;   // picture
        bool drawn = false; // picture: its drawing ran, the calls after it until its end
        size_t end = 0;     // picture: the index after the calls of its drawing
    };

    std::vector<Call> calls;
    State now;
    std::vector<State> saved;
    uint64_t serial = nextSerial(); // whose pictures are these

    // Metrics and advances in fixed proportion to the size, so expected
    // positions can be worked out by hand.
    static constexpr double kAscender = 0.97, kDescender = -0.24, kAdvance = 0.6;

    void save() override {
        saved.push_back(now);
        record(Op::save);
    }
    void restore() override {
        if (!saved.empty()) {
            now = saved.back();
            saved.pop_back();
        }
        record(Op::restore);
    }
    void clip(const Rect& r) override {
        now.clips.push_back(r);
        record(Op::clip).rect = r;
    }
    double scale = 1; // device pixels per point
    double pixels() const override { return scale; }
    void fillColour(Colour c) override { now.fill = c; }
    void strokeColour(Colour c) override { now.stroke = c; }
    void lineWidth(double w) override { now.width = w; }
    void lineCap(Cap c) override { now.cap = c; }
    void lineJoin(Join j) override { now.join = j; }
    void fill(const Path& p) override { record(Op::fill).path = p; }
    void stroke(const Path& p) override { record(Op::stroke).path = p; }
    void text(std::string_view s, const Rect& r, const Font& f, Align a) override {
        Call& c = record(Op::text);
        c.text = std::string(s);
        c.rect = r;
        c.font = f;
        c.align = a;
    }
    FontMetrics metrics(const Font& f) override {
        return {f.size * kAscender, f.size * kDescender, 0};
    }
    double advance(std::string_view s, const Font& f) override {
        return kAdvance * f.size * double(codePoints(s));
    }
    void symbol(std::string_view name, Point centre, double size, Colour colour) override {
        Call& c = record(Op::symbol);
        c.text = std::string(name);
        c.centre = centre;
        c.size = size;
        c.colour = colour;
    }
    struct Recorded final : PictureData {
        explicit Recorded(uint64_t s) : serial(s) {}
        uint64_t serial;
    };
    void picture(Picture& p, uint64_t key, const Rect& r, const Drawing& draw) override {
        const auto* held = dynamic_cast<const Recorded*>(p.pixels.get());
        const bool drawn = !held || held->serial != serial || p.key != key || !same(p.rect, r, 0);
        const size_t at = calls.size();
        Call& c = record(Op::picture);
        c.rect = r;
        c.key = key;
        c.drawn = drawn;
        if (drawn) {
            p = {std::make_shared<Recorded>(serial), key, r, 1};
            // Drawn as on a canvas of its own: default state, no clip.
            const State outer = now;
            const std::vector<State> outerSaved = std::move(saved);
            now = State{};
            saved.clear();
            draw(*this);
            now = outer;
            saved = outerSaved;
        }
        calls[at].end = calls.size();
    }

    // ---- Questions ----

    static size_t codePoints(std::string_view s) {
        return size_t(std::count_if(s.begin(), s.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    }

    std::vector<const Call*> all(Op op) const {
        std::vector<const Call*> out;
        for (const Call& c : calls)
            if (c.op == op) out.push_back(&c);
        return out;
    }
    // The first text call drawing exactly s, or null.
    const Call* text(std::string_view s) const {
        for (const Call& c : calls)
            if (c.op == Op::text && c.text == s) return &c;
        return nullptr;
    }
    const Call* symbol(std::string_view name) const {
        for (const Call& c : calls)
            if (c.op == Op::symbol && c.text == name) return &c;
        return nullptr;
    }
    size_t index(const Call* c) const { return size_t(c - calls.data()); }
    // Fills whose path's bounds are r (to within a thousandth of a point).
    std::vector<const Call*> fillsOf(const Rect& r) const;
    const Call* picture() const {
        const std::vector<const Call*> p = all(Op::picture);
        return p.empty() ? nullptr : p.front();
    }

  private:
    static uint64_t nextSerial() {
        static uint64_t last = 0;
        return ++last;
    }
    Call& record(Op op) {
        calls.push_back(Call{op, now, {}, {}, {}, {}, Align::left, {}, 0, {}});
        return calls.back();
    }
};

// The bounding box of a path's end points.
inline Rect bounds(const Path& p) {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const Path::Element& e : p.elements()) {
        if (e.kind == Path::close) continue;
        x0 = std::min(x0, e.to.x);
        y0 = std::min(y0, e.to.y);
        x1 = std::max(x1, e.to.x);
        y1 = std::max(y1, e.to.y);
    }
    if (x0 > x1) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// The corner radius of a path made by Path::roundedRect (0 for square corners).
inline double radiusOf(const Path& p) {
    if (p.empty()) return 0;
    return p.elements().front().to.x - bounds(p).x;
}

// A colour as 0xRRGGBB plus alpha.
inline bool same(Colour c, uint32_t hex, double alpha = 1) {
    const Colour e = srgb(hex, alpha);
    return near(c.red, e.red, 1e-9) && near(c.green, e.green, 1e-9) && near(c.blue, e.blue, 1e-9) &&
           near(c.alpha, e.alpha, 1e-9);
}

inline uint32_t hexOf(Colour c) {
    auto channel = [](double v) { return uint32_t(std::lround(v * 255)); };
    return channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
}

inline std::vector<const RecordingCanvas::Call*> RecordingCanvas::fillsOf(const Rect& r) const {
    std::vector<const Call*> out;
    for (const Call& c : calls)
        if (c.op == Op::fill && same(bounds(c.path), r)) out.push_back(&c);
    return out;
}

} // namespace tl
