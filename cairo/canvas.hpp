#pragma once
// The panel's canvas on Cairo, with Pango for text: draws on any Cairo
// context (a window's surface or an image) at a given number of device
// pixels per point. Text layouts and icon masks are kept for the process
// between canvases, so that a repaint lays out and rasterises only what is new.
#include <string>
#include <vector>

#include <cairo.h>
#include <pango/pango.h>

#include "panel/canvas.hpp"

namespace tl {

class Cache; // of text layouts and icon masks

class CairoCanvas final : public Canvas {
  public:
    // Keeps a reference to `cr` but owns nothing of its surface; on
    // destruction the context is left in the state it was given in.
    explicit CairoCanvas(cairo_t* cr, double scale = 1);
    ~CairoCanvas();
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    void save() override;
    void restore() override;
    void clip(const Rect& r) override;

    void fillColour(Colour c) override { _colours.fill = c; }
    void strokeColour(Colour c) override { _colours.stroke = c; }
    void lineWidth(double width) override;
    void lineCap(Cap cap) override;
    void lineJoin(Join join) override;

    void fill(const Path& path) override;
    void stroke(const Path& path) override;

    void text(std::string_view utf8, const Rect& r, const Font& font, Align align) override;
    FontMetrics metrics(const Font& font) override;
    double advance(std::string_view utf8, const Font& font) override;

    void symbol(std::string_view name, Point centre, double size, Colour colour) override;

    void picture(Picture& p, uint64_t key, const Rect& r, const Drawing& draw) override;
    // Parts of a picture being made run on the process's render helpers.
    void apart(int count, const Part& paint) override;
    double pixels() const override { return _scale; }

    // The family Pango draws `font` with: "Inter" unless it fell back.
    std::string family(const Font& font);
    // Whether every glyph of `utf8` in `font` comes from that family, with
    // nothing missing and nothing taken from a fallback font.
    bool covers(std::string_view utf8, const Font& font);

  private:
    struct Colours {
        Colour fill;
        Colour stroke;
    };

    void source(Colour c);
    void append(const Path& path);
    // The layout of `utf8` in `font`, `width` Pango units wide (-1: unwrapped,
    // uncut), for the current transform; owned by the held cache.
    PangoLayout* prepare(Cache& cache, std::string_view utf8, const Font& font, int width,
                         Align align);
    PangoFont* load(Cache& cache, const Font& font); // a new reference, or null

    cairo_t* _cr;
    double _scale;
    cairo_matrix_t _base; // the context's transform as given, before our scale
    Colours _colours;
    std::vector<Colours> _saved; // one entry per open save
    bool _picture = false;       // draws a fresh picture's buffer, which nothing else reads yet
};

} // namespace tl
