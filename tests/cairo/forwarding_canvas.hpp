/*
 * Puts a canvas between a drawing and its real target, with the same interface on both sides. A
 * derived canvas replaces single calls and reaches the target through `to`; measurements it leaves
 * alone come from the target too, so text is laid out as it would be without the wrapper.
 */
#pragma once
// A canvas that hands every call on to another; tests override the calls
// they watch or change.
#include "panel/canvas.hpp"

namespace tl::test {

struct ForwardingCanvas : Canvas {
    // Held by reference and not owned, so the wrapped canvas must outlive this one.
    Canvas& to;
    explicit ForwardingCanvas(Canvas& c) : to(c) {}
    double pixels() const override { return to.pixels(); }
    void save() override { to.save(); }
    void restore() override { to.restore(); }
    void clip(const Rect& r) override { to.clip(r); }
    void fillColour(Colour c) override { to.fillColour(c); }
    void strokeColour(Colour c) override { to.strokeColour(c); }
    void lineWidth(double w) override { to.lineWidth(w); }
    void lineCap(Cap c) override { to.lineCap(c); }
    void lineJoin(Join j) override { to.lineJoin(j); }
    void fill(const Path& p) override { to.fill(p); }
    void stroke(const Path& p) override { to.stroke(p); }
    void text(std::string_view s, const Rect& r, const Font& f, Align a) override {
        to.text(s, r, f, a);
    }
    FontMetrics metrics(const Font& f) override { return to.metrics(f); }
    double advance(std::string_view s, const Font& f) override { return to.advance(s, f); }
    void symbol(std::string_view n, Point c, double s, Colour k) override { to.symbol(n, c, s, k); }
    // The wrapped canvas runs `draw` and is told nothing of this wrapper, so overrides of other
    // calls miss what is drawn inside a picture unless this call is overridden too.
    void picture(Picture& p, uint64_t key, const Rect& r, const Drawing& draw) override {
        to.picture(p, key, r, draw);
    }
};

} // namespace tl::test
