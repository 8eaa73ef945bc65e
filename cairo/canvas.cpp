#include "cairo/canvas.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <pango/pangocairo.h>

#include "cairo/fonts.hpp"
#include "engine/workers.hpp"
#include "panel/icons.hpp"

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

void append(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    for (const Path::Element& e : path.elements()) {
        switch (e.kind) {
        case Path::move:
            cairo_move_to(cr, e.to.x, e.to.y);
            break;
        case Path::line:
            cairo_line_to(cr, e.to.x, e.to.y);
            break;
        case Path::curve:
            cairo_curve_to(cr, e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.to.x, e.to.y);
            break;
        case Path::close:
            cairo_close_path(cr);
            break;
        }
    }
}

PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family_static(d, kFontFamily);
    pango_font_description_set_weight(d, pangoWeight(font.weight));
    // Absolute: one point of ours is one user unit, whatever Pango's resolution.
    pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
    return d;
}

PangoContext* newContext() {
    PangoContext* context = pango_font_map_create_context(fontMap());
    // Unhinted outlines and metrics at fractional positions, so that text
    // measures the same at every scale and only the pixels get finer.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
    return context;
}

PangoLayout* newLayout(PangoContext* context, std::string_view utf8, const Font& font, int width,
                       Align align) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_auto_dir(layout, FALSE);

    PangoFontDescription* d = describe(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);

    PangoAttrList* attributes = pango_attr_list_new();
    if (font.monospacedDigits)
        pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum 1"));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);

    // Pango wants valid UTF-8; a broken sequence shows as a replacement mark.
    const char* end = nullptr;
    if (g_utf8_validate(utf8.data(), gssize(utf8.size()), &end) &&
        end == utf8.data() + utf8.size()) {
        pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
    } else {
        gchar* valid = g_utf8_make_valid(utf8.data(), gssize(utf8.size()));
        pango_layout_set_text(layout, valid, -1);
        g_free(valid);
    }
    pango_layout_set_width(layout, width);
    pango_layout_set_ellipsize(layout, width < 0 ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, align == Align::centre  ? PANGO_ALIGN_CENTER
                                       : align == Align::right ? PANGO_ALIGN_RIGHT
                                                               : PANGO_ALIGN_LEFT);
    return layout;
}

template <typename T> void combine(size_t& h, const T& v) {
    h ^= std::hash<T>{}(v) + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2);
}

struct LayoutKey {
    std::string text;
    double size;
    Weight weight;
    bool digits;
    int width; // Pango units, -1 unwrapped
    Align align;
    bool operator==(const LayoutKey&) const = default;
};

struct LayoutKeyHash {
    size_t operator()(const LayoutKey& k) const {
        size_t h = std::hash<std::string>{}(k.text);
        combine(h, k.size);
        combine(h, int(k.weight) << 1 | int(k.digits));
        combine(h, k.width);
        combine(h, int(k.align));
        return h;
    }
};

// Where an icon's mask lands in device pixels: its size and the fraction of
// a pixel its box starts at.
struct MaskKey {
    std::string name;
    double size, xx, yy, fx, fy;
    bool operator==(const MaskKey&) const = default;
};

struct MaskKeyHash {
    size_t operator()(const MaskKey& k) const {
        size_t h = std::hash<std::string>{}(k.name);
        for (double v : {k.size, k.xx, k.yy, k.fx, k.fy})
            combine(h, v);
        return h;
    }
};

} // namespace

// The process's layouts, font metrics and icon masks, used by one thread at
// a time: whatever one thread laid out or rasterised, the next finds ready.
// Emptied whenever fonts were added.
class Cache {
  public:
    // The cache, held by the caller until the lock goes.
    struct Held {
        std::unique_lock<std::mutex> lock;
        Cache& cache;
        Cache* operator->() { return &cache; }
    };
    static Held hold();
    // Made before any thread that draws text is started, so that the process
    // ends such a thread before it takes the cache down.
    struct Shared;
    static Shared& shared();
    ~Cache() { reset(); }

    PangoContext* drawing = nullptr;   // layouts, at the transform of the canvas drawing them
    PangoContext* measuring = nullptr; // font metrics, with no transform
    std::map<std::pair<double, Weight>, FontMetrics> metrics;

    PangoLayout* layout(LayoutKey key, const Font& font) {
        if (auto hit = _layouts.find(key); hit != _layouts.end()) {
            _recent.splice(_recent.begin(), _recent, hit->second);
            return hit->second->second;
        }
        if (_recent.size() >= kLayouts) {
            g_object_unref(_recent.back().second);
            _layouts.erase(_recent.back().first);
            _recent.pop_back();
        }
        PangoLayout* made = newLayout(drawing, key.text, font, key.width, key.align);
        _recent.emplace_front(std::move(key), made);
        _layouts.emplace(_recent.front().first, _recent.begin());
        return made;
    }

    // An A8 mask to be filled by `make`, or the one made before for `key`.
    cairo_surface_t* mask(const MaskKey& key, int width, int height,
                          const std::function<void(cairo_t*)>& make) {
        if (auto hit = _masks.find(key); hit != _masks.end()) return hit->second;
        if (_masks.size() >= kMasks) clearMasks();
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        cairo_t* cr = cairo_create(s);
        make(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        _masks.emplace(key, s);
        return s;
    }

  private:
    static constexpr size_t kLayouts = 512; // a few repaints' worth of changing values
    static constexpr size_t kMasks = 256;

    using Entry = std::pair<LayoutKey, PangoLayout*>;

    void refresh() {
        const unsigned generation = fontGeneration();
        if (drawing && generation == _generation) return;
        reset();
        _generation = generation;
        drawing = newContext();
        measuring = newContext();
    }
    void reset() {
        _layouts.clear();
        for (Entry& e : _recent)
            g_object_unref(e.second);
        _recent.clear();
        metrics.clear();
        clearMasks();
        if (drawing) g_object_unref(drawing);
        if (measuring) g_object_unref(measuring);
        drawing = measuring = nullptr;
    }
    void clearMasks() {
        for (auto& [key, s] : _masks)
            cairo_surface_destroy(s);
        _masks.clear();
    }

    unsigned _generation = 0;
    std::list<Entry> _recent; // most recently used first
    std::unordered_map<LayoutKey, std::list<Entry>::iterator, LayoutKeyHash> _layouts;
    std::unordered_map<MaskKey, cairo_surface_t*, MaskKeyHash> _masks;
};

struct Cache::Shared {
    std::mutex guard;
    Cache cache; // guard
};

Cache::Shared& Cache::shared() {
    static Shared s;
    return s;
}

Cache::Held Cache::hold() {
    Shared& s = shared();
    std::unique_lock lock(s.guard);
    s.cache.refresh();
    return {std::move(lock), s.cache};
}

void makeTextCache() {
    Cache::shared();
}

namespace {

// The shapes of an icon, opaque, clipped to a point beyond its box at x, y
// and scaled by k.
void shapes(cairo_t* cr, const Icon& icon, double x, double y, double k) {
    cairo_new_path(cr);
    cairo_rectangle(cr, x - 1, y - 1, icon.width * k + 2, icon.height * k + 2);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, k, k);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (const IconShape& s : icon.shapes) {
        append(cr, s.path);
        if (s.stroke > 0) {
            cairo_set_line_width(cr, s.stroke);
            cairo_stroke(cr);
        } else {
            cairo_fill(cr);
        }
    }
}

// Only scales and translations keep device pixels square and upright, which
// masks and pictures on the pixel grid rely on.
bool upright(const cairo_matrix_t& m) {
    return m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0;
}

struct CairoPicture final : PictureData {
    cairo_surface_t* surface = nullptr;
    cairo_matrix_t device{}; // the transform it was drawn at
    unsigned fonts = 0;
    ~CairoPicture() override {
        if (surface) cairo_surface_destroy(surface);
    }
};

bool sameRect(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool sameMatrix(const cairo_matrix_t& a, const cairo_matrix_t& b) {
    return a.xx == b.xx && a.yx == b.yx && a.xy == b.xy && a.yy == b.yy && a.x0 == b.x0 &&
           a.y0 == b.y0;
}

} // namespace

CairoCanvas::CairoCanvas(cairo_t* cr, double scale) : _cr(cairo_reference(cr)), _scale(scale) {
    cairo_save(_cr);
    cairo_get_matrix(_cr, &_base);
    cairo_scale(_cr, scale, scale);
    cairo_set_line_width(_cr, 1);
    cairo_set_line_cap(_cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(_cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_fill_rule(_cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_operator(_cr, CAIRO_OPERATOR_OVER);
}

CairoCanvas::~CairoCanvas() {
    for (; !_saved.empty(); _saved.pop_back())
        cairo_restore(_cr);
    cairo_restore(_cr);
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
    tl::append(_cr, path);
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

PangoLayout* CairoCanvas::prepare(Cache& cache, std::string_view utf8, const Font& font, int width,
                                  Align align) {
    pango_cairo_update_context(_cr, cache.drawing);
    return cache.layout({std::string(utf8), font.size, font.weight, font.monospacedDigits,
                         width < 0 ? -1 : width, width < 0 ? Align::left : align},
                        font);
}

void CairoCanvas::text(std::string_view utf8, const Rect& r, const Font& font, Align align) {
    if (utf8.empty() || r.width <= 0 || font.size <= 0) return;
    Cache::Held held = Cache::hold();
    PangoLayout* layout =
        prepare(held.cache, utf8, font, std::max(0, pango_units_from_double(r.width)), align);
    cairo_new_path(_cr);
    source(_colours.fill);
    cairo_move_to(_cr, r.x, r.y);
    pango_cairo_show_layout(_cr, layout);
    cairo_new_path(_cr);
}

double CairoCanvas::advance(std::string_view utf8, const Font& font) {
    if (utf8.empty() || font.size <= 0) return 0;
    PangoRectangle logical{};
    Cache::Held held = Cache::hold();
    pango_layout_get_extents(prepare(held.cache, utf8, font, -1, Align::left), nullptr, &logical);
    return pango_units_to_double(logical.width);
}

PangoFont* CairoCanvas::load(Cache& cache, const Font& font) {
    if (font.size <= 0) return nullptr;
    // Pango reports a font's metrics divided by the context's scale; with no
    // transform they are in points.
    PangoContext* context = cache.measuring;
    pango_cairo_update_context(_cr, context);
    pango_context_set_matrix(context, nullptr);
    PangoFontDescription* d = describe(font);
    PangoFont* loaded = pango_context_load_font(context, d);
    pango_font_description_free(d);
    return loaded;
}

FontMetrics CairoCanvas::metrics(const Font& font) {
    Cache::Held held = Cache::hold();
    auto& known = held->metrics;
    if (auto hit = known.find({font.size, font.weight}); hit != known.end()) return hit->second;
    PangoFont* loaded = load(held.cache, font);
    if (!loaded) return {};
    PangoFontMetrics* m = pango_font_get_metrics(loaded, nullptr);
    const double ascent = pango_units_to_double(pango_font_metrics_get_ascent(m));
    const double descent = pango_units_to_double(pango_font_metrics_get_descent(m));
    const double height = pango_units_to_double(pango_font_metrics_get_height(m));
    pango_font_metrics_unref(m);
    g_object_unref(loaded);
    const FontMetrics result{ascent, -descent, std::max(0.0, height - ascent - descent)};
    known.emplace(std::pair{font.size, font.weight}, result);
    return result;
}

std::string CairoCanvas::family(const Font& font) {
    Cache::Held held = Cache::hold();
    PangoFont* loaded = load(held.cache, font);
    if (!loaded) return {};
    PangoFontDescription* d = pango_font_describe(loaded);
    const char* name = pango_font_description_get_family(d);
    std::string result = name ? name : "";
    pango_font_description_free(d);
    g_object_unref(loaded);
    return result;
}

bool CairoCanvas::covers(std::string_view utf8, const Font& font) {
    const std::string wanted = family(font);
    Cache::Held held = Cache::hold(); // after family, which holds it too
    PangoLayout* layout = prepare(held.cache, utf8, font, -1, Align::left);
    if (pango_layout_get_unknown_glyphs_count(layout) > 0) return false;
    PangoLayoutIter* runs = pango_layout_get_iter(layout);
    bool all = true;
    do {
        const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(runs);
        if (!run) continue; // the end of a line
        PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
        const char* name = pango_font_description_get_family(d);
        all = all && name && wanted == name;
        pango_font_description_free(d);
        for (int g = 0; g < run->glyphs->num_glyphs; ++g)
            all = all && !(run->glyphs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG);
    } while (all && pango_layout_iter_next_run(runs));
    pango_layout_iter_free(runs);
    return all;
}

void CairoCanvas::symbol(std::string_view name, Point centre, double size, Colour colour) {
    const Icon* i = icon(name);
    if (!i || size <= 0) return;
    const double k = size / std::max(i->width, i->height);
    const double w = i->width * k, h = i->height * k;
    const double x = centre.x - w / 2, y = centre.y - h / 2;

    // The shapes go opaque into a mask first, so that where they overlap the
    // colour is painted once, with the union's coverage. The mask covers a
    // point beyond the icon's box, on the device pixel grid.
    cairo_matrix_t m;
    cairo_get_matrix(_cr, &m);
    cairo_surface_t* mask = nullptr;
    double ox = 0, oy = 0;
    Cache::Held held = Cache::hold(); // keeps the mask while it is painted
    if (upright(m)) {
        const double dx = m.xx * (x - 1) + m.x0, dy = m.yy * (y - 1) + m.y0;
        ox = std::floor(dx);
        oy = std::floor(dy);
        const int width = int(std::ceil(m.xx * (x + w + 1) + m.x0) - ox);
        const int height = int(std::ceil(m.yy * (y + h + 1) + m.y0) - oy);
        mask = held->mask({std::string(name), size, m.xx, m.yy, dx - ox, dy - oy}, width, height,
                          [&](cairo_t* cr) {
                              cairo_matrix_t t = m;
                              t.x0 -= ox;
                              t.y0 -= oy;
                              cairo_set_matrix(cr, &t);
                              shapes(cr, *i, x, y, k);
                          });
    }

    cairo_save(_cr);
    cairo_new_path(_cr);
    cairo_rectangle(_cr, x - 1, y - 1, w + 2, h + 2);
    cairo_clip(_cr);
    if (mask) {
        source(colour);
        cairo_identity_matrix(_cr);
        cairo_mask_surface(_cr, mask, ox, oy);
    } else {
        cairo_push_group_with_content(_cr, CAIRO_CONTENT_ALPHA);
        shapes(_cr, *i, x, y, k);
        cairo_pattern_t* coverage = cairo_pop_group(_cr);
        source(colour);
        cairo_mask(_cr, coverage);
        cairo_pattern_destroy(coverage);
    }
    cairo_restore(_cr);
}

void CairoCanvas::apart(int count, const Part& paint) {
    cairo_surface_t* target = cairo_get_target(_cr);
    if (!_picture || !_saved.empty() || count < 2 ||
        cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) {
        Canvas::apart(count, paint);
        return;
    }
    // Each part draws through a surface of its own over the same pixels,
    // which it alone touches where it draws.
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    const cairo_format_t format = cairo_image_surface_get_format(target);
    const int width = cairo_image_surface_get_width(target);
    const int height = cairo_image_surface_get_height(target);
    const int stride = cairo_image_surface_get_stride(target);
    struct Through {
        cairo_surface_t* surface;
        cairo_t* cr;
        ~Through() {
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            cairo_surface_destroy(surface);
        }
    };
    std::atomic<int> next{0};
    Crew crew(unsigned(std::min(count, 8)));
    crew.run([&] {
        const int i = next.fetch_add(1);
        if (i >= count) return false;
        cairo_surface_t* surface =
            cairo_image_surface_create_for_data(data, format, width, height, stride);
        const Through part{surface, cairo_create(surface)};
        cairo_set_matrix(part.cr, &_base);
        CairoCanvas canvas(part.cr, _scale);
        paint(canvas, i);
        return true;
    });
    cairo_surface_mark_dirty(target);
}

void CairoCanvas::picture(Picture& p, uint64_t key, const Rect& r, const Drawing& draw) {
    cairo_matrix_t m;
    cairo_get_matrix(_cr, &m);
    if (!upright(m) || !(r.width > 0 && r.height > 0)) {
        save();
        draw(*this);
        restore();
        return;
    }
    // Shifted by a multiple of 8 pixels, not just whole ones: Cairo rounds
    // glyph positions that fall between pixels in a way that some whole-pixel
    // shifts change (an odd one at scale 1.5, one of 2 at scale 3).
    const double ox = 8 * std::floor((m.xx * r.x + m.x0) / 8);
    const double oy = 8 * std::floor((m.yy * r.y + m.y0) / 8);
    const int width = int(std::ceil(m.xx * r.right() + m.x0) - ox);
    const int height = int(std::ceil(m.yy * r.bottom() + m.y0) - oy);

    const auto* held = dynamic_cast<const CairoPicture*>(p.pixels.get());
    const bool fresh = held && p.key == key && sameRect(p.rect, r) && p.scale == _scale &&
                       sameMatrix(held->device, m) && held->fonts == fontGeneration();
    if (!fresh) {
        auto made = std::make_shared<CairoPicture>();
        made->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(made->surface) != CAIRO_STATUS_SUCCESS) {
            p = {};
            save();
            draw(*this);
            restore();
            return;
        }
        made->device = m;
        made->fonts = fontGeneration();
        cairo_t* cr = cairo_create(made->surface);
        // The same transform shifted by whole pixels: the same pixel phase.
        cairo_matrix_t base = _base;
        base.x0 -= ox;
        base.y0 -= oy;
        cairo_set_matrix(cr, &base);
        {
            CairoCanvas inner(cr, _scale);
            inner._picture = true;
            draw(inner);
        }
        cairo_destroy(cr);
        cairo_surface_flush(made->surface);
        p = {std::move(made), key, r, _scale};
        held = static_cast<const CairoPicture*>(p.pixels.get());
    }

    cairo_save(_cr);
    cairo_identity_matrix(_cr);
    cairo_set_source_surface(_cr, held->surface, ox, oy);
    cairo_new_path(_cr);
    cairo_rectangle(_cr, ox, oy, width, height);
    cairo_fill(_cr);
    cairo_restore(_cr);
}

} // namespace tl
