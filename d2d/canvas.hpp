#pragma once
// The panel's canvas on Direct2D, with DirectWrite for text: draws on any
// render target (a window's DC target or a WIC bitmap) between its BeginDraw
// and EndDraw, at a given number of device pixels per point. Arcs reach it as
// Bézier curves already; pictures are drawn in place each time.
#include <vector>

#include <d2d1.h>

#include "d2d/com.hpp"
#include "panel/canvas.hpp"

namespace tl {

class D2DCanvas final : public Canvas {
  public:
    // Keeps a reference to `target`; on destruction its transform is the one
    // it was given with and every clip pushed here is popped.
    D2DCanvas(ID2D1RenderTarget* target, double scale = 1);
    ~D2DCanvas();
    D2DCanvas(const D2DCanvas&) = delete;
    D2DCanvas& operator=(const D2DCanvas&) = delete;

    void save() override;
    void restore() override;
    void clip(const Rect& r) override;

    void fillColour(Colour c) override { _state.fill = c; }
    void strokeColour(Colour c) override { _state.stroke = c; }
    void lineWidth(double width) override;
    void lineCap(Cap cap) override { _state.cap = cap; }
    void lineJoin(Join join) override { _state.join = join; }

    void fill(const Path& path) override;
    void stroke(const Path& path) override;

    void text(std::string_view utf8, const Rect& r, const Font& font, Align align) override;
    FontMetrics metrics(const Font& font) override;
    double advance(std::string_view utf8, const Font& font) override;

    void symbol(std::string_view name, Point centre, double size, Colour colour) override;
    void picture(Picture& p, uint64_t key, const Rect& r, const Drawing& draw) override;
    double pixels() const override { return _scale; }

  private:
    struct State {
        Colour fill;
        Colour stroke;
        double width = 1;
        Cap cap = Cap::butt;
        Join join = Join::miter;
        int clips = 0; // pushed since the matching save
    };

    ID2D1Brush* brush(Colour c);
    ID2D1StrokeStyle* style(Cap cap, Join join);
    Com<ID2D1PathGeometry> geometry(const Path& path);

    Com<ID2D1RenderTarget> _target;
    Com<ID2D1Factory> _factory;
    Com<ID2D1SolidColorBrush> _brush;
    Com<ID2D1StrokeStyle> _styles[4];
    double _scale;
    D2D1_MATRIX_3X2_F _base{};
    State _state;
    std::vector<State> _saved;
};

} // namespace tl
