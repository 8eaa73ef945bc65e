/*
 * Turns the panel's drawing calls into Direct2D ones, in points that the transform set at
 * construction scales to pixels. Each filled or stroked path becomes a geometry and each text a
 * DirectWrite layout, made for that one call and dropped after it. Colours, line settings and the
 * number of pushed clips sit in one current state, which save stacks and restore brings back. One
 * brush is shared and recoloured just before each draw, while stroke styles are made once and
 * kept.
 */
#include "d2d/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "audiofile/wide_windows.hpp"
#include "d2d/fonts.hpp"
#include "panel/icons.hpp"

namespace tl {
namespace {

D2D1_COLOR_F colour(Colour c) {
    return {float(c.red), float(c.green), float(c.blue), float(c.alpha)};
}

D2D1_POINT_2F point(Point p) {
    return {float(p.x), float(p.y)};
}

DWRITE_FONT_WEIGHT weight(Weight w) {
    switch (w) {
    case Weight::medium:
        return DWRITE_FONT_WEIGHT_MEDIUM;
    case Weight::semibold:
        return DWRITE_FONT_WEIGHT_SEMI_BOLD;
    case Weight::bold:
        return DWRITE_FONT_WEIGHT_BOLD;
    }
    return DWRITE_FONT_WEIGHT_MEDIUM;
}

// Points a text layout may take, where it is not cut.
constexpr float kUnbounded = 1e6f;

// One line of text in `font`, `width` points wide, cut with an ellipsis
// when wider, or uncut when `width` is unbounded. Null when DirectWrite has
// no font at all.
Com<IDWriteTextLayout> layout(std::string_view utf8, const Font& font, float width, Align align) {
    Com<IDWriteTextLayout> made;
    IDWriteFactory* factory = writeFactory();
    if (!factory) return made;
    // A null collection makes DirectWrite use the system's fonts, so text still draws before
    // useFonts has succeeded.
    const Com<IDWriteFontCollection> fonts = fontCollection();
    Com<IDWriteTextFormat> format;
    if (FAILED(factory->CreateTextFormat(kFontFamily, fonts.get(), weight(font.weight),
                                         DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
                                         float(font.size), L"en-us", format.out())))
        return made;
    format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_NEAR);
    format->SetTextAlignment(align == Align::centre  ? DWRITE_TEXT_ALIGNMENT_CENTER
                             : align == Align::right ? DWRITE_TEXT_ALIGNMENT_TRAILING
                                                     : DWRITE_TEXT_ALIGNMENT_LEADING);
    Com<IDWriteInlineObject> ellipsis;
    if (width < kUnbounded &&
        SUCCEEDED(factory->CreateEllipsisTrimmingSign(format.get(), ellipsis.out()))) {
        const DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY_CHARACTER, 0, 0};
        format->SetTrimming(&trimming, ellipsis.get());
    }
    const std::wstring text = wide(std::string(utf8));
    if (FAILED(factory->CreateTextLayout(text.data(), UINT32(text.size()), format.get(), width,
                                         kUnbounded, made.out())))
        return made;
    // Tabular figures give every digit the same advance, so a changing number does not shift.
    // Failure here only costs that feature.
    if (font.monospacedDigits) {
        Com<IDWriteTypography> typography;
        if (SUCCEEDED(factory->CreateTypography(typography.out()))) {
            typography->AddFontFeature({DWRITE_FONT_FEATURE_TAG_TABULAR_FIGURES, 1});
            made->SetTypography(typography.get(), {0, UINT32(text.size())});
        }
    }
    return made;
}

} // namespace

D2DCanvas::D2DCanvas(ID2D1RenderTarget* target, double scale) : _scale(scale) {
    // The out() slot takes over a reference without counting it, so the count is raised by hand
    // first.
    target->AddRef();
    *_target.out() = target;
    target->GetFactory(_factory.out());
    target->GetTransform(&_base);
    // Direct2D applies the left matrix first: points are scaled, then placed by the caller's
    // transform. With scale 2 and a base that moves by (5, 0), the point (10, 0) lands at (25, 0).
    target->SetTransform(D2D1::Matrix3x2F::Scale(float(scale), float(scale)) *
                         D2D1::Matrix3x2F::ReinterpretBaseType(&_base)[0]);
    target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    target->CreateSolidColorBrush({0, 0, 0, 1}, _brush.out());
}

D2DCanvas::~D2DCanvas() {
    for (; !_saved.empty(); _saved.pop_back())
        restore();
    for (; _state.clips > 0; --_state.clips)
        _target->PopAxisAlignedClip();
    _target->SetTransform(_base);
}

// The new level starts with no clips of its own, so its restore pops only what was pushed since;
// the outer count waits in the saved copy.
void D2DCanvas::save() {
    _saved.push_back(_state);
    _state.clips = 0;
}

void D2DCanvas::restore() {
    if (_saved.empty()) return;
    // The pops come before the assignment, which overwrites the count. After two clips, a save and
    // one more clip, this pops one and brings back a count of two.
    for (; _state.clips > 0; --_state.clips)
        _target->PopAxisAlignedClip();
    _state = _saved.back();
    _saved.pop_back();
}

void D2DCanvas::clip(const Rect& r) {
    // A negative side counts as zero, which makes an empty clip that hides everything until it is
    // popped.
    const float w = float(std::max(r.width, 0.0)), h = float(std::max(r.height, 0.0));
    _target->PushAxisAlignedClip({float(r.x), float(r.y), float(r.x) + w, float(r.y) + h},
                                 D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
    ++_state.clips;
}

void D2DCanvas::lineWidth(double width) {
    _state.width = std::max(width, 0.0);
}

// The same brush comes back each time, so its colour holds only until the next call: ask for it in
// the draw call itself. Null if the brush could not be made.
ID2D1Brush* D2DCanvas::brush(Colour c) {
    if (_brush) _brush->SetColor(colour(c));
    return _brush.get();
}

ID2D1StrokeStyle* D2DCanvas::style(Cap cap, Join join) {
    // Index 0 is flat cap and miter join, 1 flat and round, 2 round and miter, 3 both round. Each
    // style is made on first use and kept, as style objects cannot change.
    Com<ID2D1StrokeStyle>& s = _styles[int(cap == Cap::round) * 2 + int(join == Join::round)];
    if (!s && _factory) {
        const D2D1_CAP_STYLE c = cap == Cap::round ? D2D1_CAP_STYLE_ROUND : D2D1_CAP_STYLE_FLAT;
        const D2D1_STROKE_STYLE_PROPERTIES p{c,
                                             c,
                                             c,
                                             join == Join::round ? D2D1_LINE_JOIN_ROUND
                                                                 : D2D1_LINE_JOIN_MITER,
                                             10, // the miter limit a Cairo context starts with
                                             D2D1_DASH_STYLE_SOLID,
                                             0};
        _factory->CreateStrokeStyle(&p, nullptr, 0, s.out());
    }
    return s.get();
}

// Builds the path as Direct2D figures, which must each be begun and ended, while a Path may go on
// drawing after a close. Empty when the geometry cannot be made or the sink reports an error at
// Close.
Com<ID2D1PathGeometry> D2DCanvas::geometry(const Path& path) {
    Com<ID2D1PathGeometry> g;
    Com<ID2D1GeometrySink> sink;
    if (!_factory || FAILED(_factory->CreatePathGeometry(g.out())) || FAILED(g->Open(sink.out())))
        return {};
    sink->SetFillMode(D2D1_FILL_MODE_WINDING);
    bool open = false;
    Point start{}; // of the figure, where a close leaves the pen
    auto begin = [&](Point at) {
        if (open) sink->EndFigure(D2D1_FIGURE_END_OPEN);
        sink->BeginFigure(point(at), D2D1_FIGURE_BEGIN_FILLED);
        open = true;
        start = at;
    };
    bool closed = false; // the last element was a close
    for (const Path::Element& e : path.elements()) {
        switch (e.kind) {
        case Path::move:
            begin(e.to);
            break;
        case Path::line:
            // After a close the pen is at the closed figure's start: (0,0), (10,0), (10,10),
            // close, line to (5,5) begins a new figure at (0,0). A line with nothing before it
            // begins at its own end and so has no length.
            if (!open) begin(closed ? start : e.to);
            sink->AddLine(point(e.to));
            break;
        case Path::curve:
            if (!open) begin(closed ? start : e.c1);
            sink->AddBezier({point(e.c1), point(e.c2), point(e.to)});
            break;
        case Path::close:
            if (open) sink->EndFigure(D2D1_FIGURE_END_CLOSED);
            open = false;
            break;
        }
        closed = e.kind == Path::close;
    }
    if (open) sink->EndFigure(D2D1_FIGURE_END_OPEN);
    if (FAILED(sink->Close())) return {};
    return g;
}

void D2DCanvas::fill(const Path& path) {
    if (path.empty()) return;
    if (Com<ID2D1PathGeometry> g = geometry(path))
        _target->FillGeometry(g.get(), brush(_state.fill));
}

void D2DCanvas::stroke(const Path& path) {
    if (path.empty() || _state.width <= 0) return;
    if (Com<ID2D1PathGeometry> g = geometry(path))
        _target->DrawGeometry(g.get(), brush(_state.stroke), float(_state.width),
                              style(_state.cap, _state.join));
}

void D2DCanvas::text(std::string_view utf8, const Rect& r, const Font& font, Align align) {
    if (utf8.empty() || r.width <= 0 || font.size <= 0) return;
    const Com<IDWriteTextLayout> l = layout(utf8, font, float(r.width), align);
    if (l) _target->DrawTextLayout({float(r.x), float(r.y)}, l.get(), brush(_state.fill));
}

FontMetrics D2DCanvas::metrics(const Font& font) {
    Com<IDWriteFontCollection> fonts = fontCollection();
    if (!fonts && writeFactory()) writeFactory()->GetSystemFontCollection(fonts.out());
    if (!fonts || font.size <= 0) return {};
    UINT32 index = 0;
    BOOL found = FALSE;
    Com<IDWriteFontFamily> family;
    Com<IDWriteFont> face;
    if (FAILED(fonts->FindFamilyName(kFontFamily, &index, &found)) || !found ||
        FAILED(fonts->GetFontFamily(index, family.out())) ||
        FAILED(family->GetFirstMatchingFont(weight(font.weight), DWRITE_FONT_STRETCH_NORMAL,
                                            DWRITE_FONT_STYLE_NORMAL, face.out())))
        return {};
    DWRITE_FONT_METRICS m{};
    face->GetMetrics(&m);
    // Font design units to points, with the descent turned negative. At size 10 with 2000 units
    // per em, an ascent of 1900 gives 9.5 and a descent of 500 gives -2.5.
    const double unit = font.size / std::max<double>(m.designUnitsPerEm, 1);
    return {m.ascent * unit, -m.descent * unit, m.lineGap * unit};
}

double D2DCanvas::advance(std::string_view utf8, const Font& font) {
    if (utf8.empty() || font.size <= 0) return 0;
    const Com<IDWriteTextLayout> l = layout(utf8, font, kUnbounded, Align::left);
    DWRITE_TEXT_METRICS m{};
    if (!l || FAILED(l->GetMetrics(&m))) return 0;
    // The plain width would leave out spaces at the end, which move the next text along.
    return m.widthIncludingTrailingWhitespace;
}

void D2DCanvas::symbol(std::string_view name, Point centre, double size, Colour c) {
    const Icon* i = icon(name);
    if (!i || size <= 0) return;
    // The longer side becomes `size`. An icon of 24 by 12 at size 12 gives k = 0.5, so 12 by 6
    // points, with its corner 6 left of and 3 above the centre.
    const double k = size / std::max(i->width, i->height);
    const double w = i->width * k, h = i->height * k;
    const double x = centre.x - w / 2, y = centre.y - h / 2;
    save();
    // Clipped while the transform is still in points, with one point more on each side so that
    // strokes and smoothed edges just outside the box are kept.
    clip({x - 1, y - 1, w + 2, h + 2});
    D2D1_MATRIX_3X2_F current{};
    _target->GetTransform(&current);
    _target->SetTransform(D2D1::Matrix3x2F::Scale(float(k), float(k)) *
                          D2D1::Matrix3x2F::Translation(float(x), float(y)) *
                          D2D1::Matrix3x2F::ReinterpretBaseType(&current)[0]);
    for (const IconShape& s : i->shapes) {
        Com<ID2D1PathGeometry> g = geometry(s.path);
        if (!g) continue;
        if (s.stroke > 0)
            _target->DrawGeometry(g.get(), brush(c), float(s.stroke),
                                  style(Cap::round, Join::round));
        else
            _target->FillGeometry(g.get(), brush(c));
    }
    _target->SetTransform(current);
    restore();
}

void D2DCanvas::picture(Picture&, uint64_t, const Rect&, const Drawing& draw) {
    save();
    // save has just set the clip count to zero, so this reset loses none; clips pushed outside
    // stay in force on the target.
    _state = {}; // a fresh canvas's graphics state
    draw(*this);
    restore();
}

} // namespace tl
