#include "cairo/canvas.hpp"

#include <algorithm>
#include <string>

#include <pango/pangocairo.h>

#include "cairo/fonts.hpp"
#include "cairo/icons.hpp"

namespace tl {
namespace {

PangoWeight pangoWeight(Weight w) {
    switch (w) {
    case Weight::medium:
        return PANGO_WEIGHT_MEDIUM;
    case Weight::semibold:
        return PANGO_WEIGHT_SEMIBOLD;
    case Weight::bold:
        return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_MEDIUM;
}

PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family_static(d, kFontFamily);
    pango_font_description_set_weight(d, pangoWeight(font.weight));
    // Absolute: one point of ours is one user unit, whatever Pango's resolution.
    pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
    return d;
}

} // namespace

CairoCanvas::CairoCanvas(cairo_t* cr, double scale)
    : _cr(cairo_reference(cr)), _context(pango_font_map_create_context(fontMap())),
      _layout(nullptr) {
    cairo_save(_cr);
    cairo_scale(_cr, scale, scale);
    cairo_set_line_width(_cr, 1);
    cairo_set_line_cap(_cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(_cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_fill_rule(_cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_operator(_cr, CAIRO_OPERATOR_OVER);

    // Unhinted outlines and metrics at fractional positions, so that text
    // measures the same at every scale and only the pixels get finer.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(_context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(_context, FALSE);
    pango_context_set_base_dir(_context, PANGO_DIRECTION_LTR);

    _layout = pango_layout_new(_context);
    pango_layout_set_single_paragraph_mode(_layout, TRUE);
    pango_layout_set_auto_dir(_layout, FALSE);
}

CairoCanvas::~CairoCanvas() {
    for (; !_saved.empty(); _saved.pop_back())
        cairo_restore(_cr);
    cairo_restore(_cr);
    g_object_unref(_layout);
    g_object_unref(_context);
    cairo_destroy(_cr);
}

void CairoCanvas::save() {
    cairo_save(_cr);
    _saved.push_back(_colours);
}

void CairoCanvas::restore() {
    if (_saved.empty()) return; // an unmatched restore would also undo our own setup
    cairo_restore(_cr);
    _colours = _saved.back();
    _saved.pop_back();
}

void CairoCanvas::clip(const Rect& r) {
    cairo_new_path(_cr);
    cairo_rectangle(_cr, r.x, r.y, std::max(r.width, 0.0), std::max(r.height, 0.0));
    cairo_clip(_cr);
}

void CairoCanvas::lineWidth(double width) {
    cairo_set_line_width(_cr, std::max(width, 0.0));
}

void CairoCanvas::lineCap(Cap cap) {
    cairo_set_line_cap(_cr, cap == Cap::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
}

void CairoCanvas::lineJoin(Join join) {
    cairo_set_line_join(_cr, join == Join::round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
}

void CairoCanvas::source(Colour c) {
    cairo_set_source_rgba(_cr, c.red, c.green, c.blue, c.alpha);
}

void CairoCanvas::append(const Path& path) {
    cairo_new_path(_cr);
    for (const Path::Element& e : path.elements()) {
        switch (e.kind) {
        case Path::move:
            cairo_move_to(_cr, e.to.x, e.to.y);
            break;
        case Path::line:
            cairo_line_to(_cr, e.to.x, e.to.y);
            break;
        case Path::curve:
            cairo_curve_to(_cr, e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.to.x, e.to.y);
            break;
        case Path::close:
            cairo_close_path(_cr);
            break;
        }
    }
}

void CairoCanvas::fill(const Path& path) {
    append(path);
    source(_colours.fill);
    cairo_fill(_cr);
}

void CairoCanvas::stroke(const Path& path) {
    append(path);
    source(_colours.stroke);
    cairo_stroke(_cr);
}

PangoLayout* CairoCanvas::prepare(std::string_view utf8, const Font& font) {
    pango_cairo_update_context(_cr, _context);
    pango_layout_context_changed(_layout);

    PangoFontDescription* d = describe(font);
    pango_layout_set_font_description(_layout, d);
    pango_font_description_free(d);

    PangoAttrList* attributes = pango_attr_list_new();
    if (font.monospacedDigits)
        pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum 1"));
    pango_layout_set_attributes(_layout, attributes);
    pango_attr_list_unref(attributes);

    // Pango wants valid UTF-8; a broken sequence shows as a replacement mark.
    const char* end = nullptr;
    if (g_utf8_validate(utf8.data(), gssize(utf8.size()), &end) &&
        end == utf8.data() + utf8.size()) {
        pango_layout_set_text(_layout, utf8.data(), int(utf8.size()));
    } else {
        gchar* valid = g_utf8_make_valid(utf8.data(), gssize(utf8.size()));
        pango_layout_set_text(_layout, valid, -1);
        g_free(valid);
    }
    pango_layout_set_width(_layout, -1);
    pango_layout_set_ellipsize(_layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_alignment(_layout, PANGO_ALIGN_LEFT);
    return _layout;
}

void CairoCanvas::text(std::string_view utf8, const Rect& r, const Font& font, Align align) {
    if (utf8.empty() || r.width <= 0 || font.size <= 0) return;
    PangoLayout* layout = prepare(utf8, font);
    pango_layout_set_width(layout, pango_units_from_double(r.width));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, align == Align::centre  ? PANGO_ALIGN_CENTER
                                       : align == Align::right ? PANGO_ALIGN_RIGHT
                                                               : PANGO_ALIGN_LEFT);
    cairo_new_path(_cr);
    source(_colours.fill);
    cairo_move_to(_cr, r.x, r.y);
    pango_cairo_show_layout(_cr, layout);
    cairo_new_path(_cr);
}

double CairoCanvas::advance(std::string_view utf8, const Font& font) {
    if (utf8.empty() || font.size <= 0) return 0;
    PangoRectangle logical{};
    pango_layout_get_extents(prepare(utf8, font), nullptr, &logical);
    return pango_units_to_double(logical.width);
}

PangoFont* CairoCanvas::load(const Font& font) {
    if (font.size <= 0) return nullptr;
    // Pango reports a font's metrics divided by the context's scale; with no
    // transform they are in points. Text calls set the transform again.
    pango_context_set_matrix(_context, nullptr);
    PangoFontDescription* d = describe(font);
    PangoFont* loaded = pango_context_load_font(_context, d);
    pango_font_description_free(d);
    return loaded;
}

FontMetrics CairoCanvas::metrics(const Font& font) {
    PangoFont* loaded = load(font);
    if (!loaded) return {};
    PangoFontMetrics* m = pango_font_get_metrics(loaded, nullptr);
    const double ascent = pango_units_to_double(pango_font_metrics_get_ascent(m));
    const double descent = pango_units_to_double(pango_font_metrics_get_descent(m));
    const double height = pango_units_to_double(pango_font_metrics_get_height(m));
    pango_font_metrics_unref(m);
    g_object_unref(loaded);
    return {ascent, -descent, std::max(0.0, height - ascent - descent)};
}

std::string CairoCanvas::family(const Font& font) {
    PangoFont* loaded = load(font);
    if (!loaded) return {};
    PangoFontDescription* d = pango_font_describe(loaded);
    const char* name = pango_font_description_get_family(d);
    std::string result = name ? name : "";
    pango_font_description_free(d);
    g_object_unref(loaded);
    return result;
}

void CairoCanvas::symbol(std::string_view name, Point centre, double size, Colour colour) {
    const Icon* i = icon(name);
    if (!i || size <= 0) return;
    const double k = size / std::max(i->width, i->height);
    const double w = i->width * k, h = i->height * k;
    const double x = centre.x - w / 2, y = centre.y - h / 2;

    cairo_save(_cr);
    // Keeps the group, and so the work of the mask, to the icon's box.
    cairo_new_path(_cr);
    cairo_rectangle(_cr, x - 1, y - 1, w + 2, h + 2);
    cairo_clip(_cr);
    // The shapes go opaque into a group first, so that where they overlap
    // the colour is painted once, with the union's coverage.
    cairo_push_group_with_content(_cr, CAIRO_CONTENT_ALPHA);
    cairo_translate(_cr, x, y);
    cairo_scale(_cr, k, k);
    cairo_set_source_rgba(_cr, 0, 0, 0, 1);
    cairo_set_line_cap(_cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(_cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_fill_rule(_cr, CAIRO_FILL_RULE_WINDING);
    for (const IconShape& s : i->shapes) {
        append(s.path);
        if (s.stroke > 0) {
            cairo_set_line_width(_cr, s.stroke);
            cairo_stroke(_cr);
        } else {
            cairo_fill(_cr);
        }
    }
    cairo_pattern_t* coverage = cairo_pop_group(_cr);
    source(colour);
    cairo_mask(_cr, coverage);
    cairo_pattern_destroy(coverage);
    cairo_restore(_cr);
}

} // namespace tl
