// The panel's painting: header, texture section, dial block and footer, each
// band skipped when the dirty rectangle does not reach it.
#include "panel/draw.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "audiofile/location.hpp"
#include "panel/panel.hpp"

namespace tl {
namespace {

// Palette.
constexpr uint32_t kInk = 0x131518; // background, and text on accent fills
constexpr uint32_t kBox = 0x1D2024;
constexpr uint32_t kWell = 0x101215;
constexpr uint32_t kPreviewFill = 0x2C3035;
constexpr uint32_t kDemoFill = 0x2E3137;
constexpr uint32_t kSyncFill = 0x2A3523;
constexpr uint32_t kHostFill = 0x342E47;
constexpr uint32_t kEdge = 0x303338;
constexpr uint32_t kTrack = 0x3D4249;
constexpr uint32_t kRingTrack = 0x41454B;
constexpr uint32_t kKnobEdge = 0x45494D;
constexpr uint32_t kKnob = 0x31353B;
constexpr uint32_t kKnobShadow = 0x0C0D10;
constexpr uint32_t kDialLockOpen = 0x666C75;
constexpr uint32_t kUndoOff = 0x676A70;
constexpr uint32_t kMuted = 0x8D949B;
constexpr uint32_t kSecondary = 0xADB1B4;
constexpr uint32_t kBarLockOpen = 0xB5BEC8;
constexpr uint32_t kBarLabel = 0xCAD0D6;
constexpr uint32_t kPrimary = 0xF1F1EA;
constexpr uint32_t kAccent = 0xD1F879;
constexpr uint32_t kLavender = 0xC1B1FE;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWarning = 0xF88677; // failures: the warmest red of the card colours

// The bands: the top one is drawn only for a dirty rectangle starting above
// kTopBandEnd, the bottom one only for one reaching kBottomBandStart.
constexpr double kTopBandEnd = 135;
constexpr double kBottomBandStart = 330;
// The texture section's first row ("TEXTURE" to the bar-count buttons) lies
// above this line; a dirty rectangle below it skips the row.
constexpr double kTextureRowEnd = 176;

// Sample thumbnails.
constexpr double kThumbLeft = 232, kThumbWidth = 116, kThumbMid = 97, kThumbAmplitude = 15;
// Bar cards and their ribbons.
constexpr double kCardHeight = 126, kRibbonInset = 5, kRibbonMid = 256, kRibbonAmplitude = 37.5;

constexpr double kHoverAlpha = 0.075; // buttons
constexpr double kDisabledFill = 0.4; // alpha of an accent fill that can do nothing

using std::string_view;

// ---- Drawing functions ----

Rect inset(const Rect& r, double dx, double dy) {
    return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
}

// The nearest device pixel boundary to v.
double onGrid(const Canvas& c, double v) {
    const double k = c.pixels();
    return k > 0 ? std::round(v * k) / k : v;
}

// A line width of `points` made whole device pixels, at least one.
double hairline(const Canvas& c, double points) {
    const double k = c.pixels();
    return k > 0 ? std::max(1.0, std::round(points * k)) / k : points;
}

void rect(Canvas& c, const Rect& r, uint32_t colour, double radius = 0, double alpha = 1) {
    Path p;
    p.roundedRect(r, radius);
    c.fillColour(srgb(colour, alpha));
    c.fill(p);
}

// The whole device pixels inside r: where a one-pixel edge of r is sharp.
Rect pixelsInside(const Canvas& c, const Rect& r) {
    const double k = c.pixels();
    if (!(k > 0)) return r;
    constexpr double kSlack = 1e-9; // a coordinate already on the grid stays there
    const double x0 = std::ceil(r.x * k - kSlack) / k, y0 = std::ceil(r.y * k - kSlack) / k;
    const double x1 = std::floor(r.right() * k + kSlack) / k;
    const double y1 = std::floor(r.bottom() * k + kSlack) / k;
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

// A one-point edge inside r, on whole device pixels at every scale.
void border(Canvas& c, const Rect& r, uint32_t colour, double radius, double alpha = 1) {
    const Rect on = pixelsInside(c, r);
    const double w = hairline(c, 1);
    Path p;
    p.roundedRect(inset(on, w / 2, w / 2), radius - w / 2);
    c.strokeColour(srgb(colour, alpha));
    c.lineWidth(w);
    c.stroke(p);
}

// Where a straight line of `width` device-pixel-whole points is centred so
// that it covers whole pixel rows (or columns) from v.
double centredOnGrid(const Canvas& c, double v, double width) {
    const double k = c.pixels();
    const double w = std::round(width * k);
    return (std::round(v * k - w / 2) + w / 2) / k;
}

// Horizontal and vertical lines a whole number of points wide lie on whole
// device pixels, as sharp as the text; others are drawn where they are.
void line(Canvas& c, double x1, double y1, double x2, double y2, uint32_t colour, double width,
          double alpha = 1) {
    const bool whole = width >= 1 && width == std::round(width) && c.pixels() > 0;
    if (whole && y1 == y2) {
        width = hairline(c, width);
        y1 = y2 = centredOnGrid(c, y1, width);
    } else if (whole && x1 == x2) {
        width = hairline(c, width);
        x1 = x2 = centredOnGrid(c, x1, width);
    }
    Path p;
    p.moveTo({x1, y1});
    p.lineTo({x2, y2});
    c.strokeColour(srgb(colour, alpha));
    c.lineWidth(width);
    c.lineCap(Cap::round);
    c.stroke(p);
}

// One line, centred vertically on r by the font's line height.
void text(Canvas& c, string_view s, const Rect& r, double size, uint32_t colour, Align align,
          Weight weight, bool monospacedDigits = false) {
    const Font font{size, weight, monospacedDigits};
    const FontMetrics m = c.metrics(font);
    const double line = std::ceil(m.ascender - m.descender + m.leading);
    const double y = std::round(r.y + r.height / 2 - (line + 2) / 2);
    c.fillColour(srgb(colour));
    c.text(s, {r.x, y, r.width, line + 4}, font, align);
}

void text(Canvas& c, const char* s, const Rect& r, double size, uint32_t colour, Align align,
          Weight weight, bool monospacedDigits = false) {
    if (s) text(c, string_view(s), r, size, colour, align, weight, monospacedDigits);
}

void text(Canvas& c, const std::string& s, const Rect& r, double size, uint32_t colour, Align align,
          Weight weight, bool monospacedDigits = false) {
    text(c, string_view(s), r, size, colour, align, weight, monospacedDigits);
}

void symbol(Canvas& c, string_view name, double cx, double cy, double size, uint32_t colour) {
    c.symbol(name, {cx, cy}, size, srgb(colour));
}

constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) {
    return degrees * kPi / 180;
}

// The dial arc: from 131° clockwise over fraction × 278°, leaving the gap at the bottom.
void ring(Canvas& c, double cx, double cy, double fraction, uint32_t colour) {
    if (!(fraction > 0)) return;
    constexpr int kSteps = 72;
    constexpr double kRadius = 23;
    Path p;
    for (int k = 0; k <= kSteps; ++k) {
        const double a = radians(131 + k * fraction * 278 / kSteps);
        const Point at{cx + kRadius * std::cos(a), cy + kRadius * std::sin(a)};
        if (k == 0)
            p.moveTo(at);
        else
            p.lineTo(at);
    }
    c.strokeColour(srgb(colour));
    c.lineWidth(2.9);
    c.lineCap(Cap::round);
    c.stroke(p);
}

Point centre(const Rect& r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

std::string format(const char* pattern, long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string letter(int index) {
    return std::string(1, char('A' + index));
}

// ---- The panel's parts ----

// What one repaint works from.
struct Scene {
    Canvas& c;
    MIRLTESKPanel_100& panel;
    const Snapshot& s;
    bool ready;
    int bars; // the patch's bar count, 1 .. 16
    Rect dirty;
};

bool hovered(const Scene& k, int id) {
    return k.panel._hover == id;
}

// A control that can do nothing does not light up under the pointer.
void button(const Scene& k, int id, const char* title, const char* icon, uint32_t fill,
            uint32_t foreground, double fillAlpha = 1) {
    Rect r = area(id);
    rect(k.c, r, fill, 8, fillAlpha);
    if (hovered(k, id) && MIRLTESKPanel_100::enabled(id, k.s))
        rect(k.c, r, kPrimary, 8, kHoverAlpha);
    if (icon) {
        symbol(k.c, icon, r.x + 20, r.y + r.height / 2, 16, foreground);
        r = {r.x + 17, r.y, r.width - 17, r.height};
    }
    text(k.c, title, r, id == kGyrate ? 15 : 13, foreground, Align::centre, Weight::semibold);
}

void mark(Canvas& c) {
    struct Stroke {
        double x, top, bottom;
    };
    static constexpr Stroke strokes[] = {{24, 29.5, 38.5},   {29.1, 23.5, 44.5}, {34.2, 17.5, 50.5},
                                         {39.3, 21.5, 46.5}, {44.4, 27.5, 40.5}, {49.5, 24, 44}};
    for (const Stroke& s : strokes)
        line(c, s.x, s.top, s.x, s.bottom, kAccent, 3.2);
}

void thumbnails(const Scene& k) {
    const SourceRef& source = k.s.source;
    if (!source) return;
    ColourMap& art = k.panel._art;
    const int n = k.bars;
    if (n != art.inputCount || art.previous.lock() != source) {
        art.previous = source;
        art.inputCount = n;
        for (int i = 0; i < n; ++i)
            art.original[i].set(source->frames, i, n, kThumbLeft + i * kThumbWidth / n,
                                kThumbWidth / n - (n < 9 ? 2 : 1), kThumbMid, kThumbAmplitude,
                                true);
    }
    for (int i = 0; i < n; ++i)
        art.original[i].paint(k.c, k.s.patch.sectioned ? hues[i] : kLavender);
}

void header(const Scene& k) {
    Canvas& c = k.c;
    MIRLTESKPanel_100& panel = k.panel;
    const Patch& patch = k.s.patch;
    Engine& engine = *panel._engine;

    mark(c);
    text(c, "MIRL TESK 1.0", {62, 13, 207, 42}, 25, kPrimary, Align::left, Weight::bold);
    text(c, panel.standalone() ? "STANDALONE" : "INSTRUMENT", {273, 17, 134, 36}, 10.5, kMuted,
         Align::left, Weight::semibold);

    if (!panel.standalone()) {
        const Rect tempo = area(kTempo);
        rect(c, tempo, kBox, 8);
        text(c, tempoText(patch.tempo), tempo, 13, kPrimary, Align::centre, Weight::semibold, true);
        const bool following = patch.followHost;
        const char* sync = !following                    ? "Manual"
                           : engine.hostTempo.load() > 0 ? "Sync on"
                                                         : "Sync\u2026";
        button(k, kSync, sync, nullptr, following ? kSyncFill : kBox,
               following ? kAccent : kSecondary);
        if (engine.hostPlay.load() > 0.5)
            button(k, kTrigger, "Host play", "link", kHostFill, kLavender);
        else
            button(k, kTrigger, "MIDI gate", "pianokeys", kBox, kSecondary);
    } else {
        const Rect box = kStandaloneTempo;
        text(c, "TEMPO", {506, 16, 70, 36}, 10, kMuted, Align::right, Weight::semibold);
        rect(c, box, kBox, 8);
        text(c, tempoText(patch.tempo), {box.x, box.y, box.width - 24, box.height}, 14, kPrimary,
             Align::centre, Weight::semibold, true);
        symbol(c, "chevron.down", 747, 34, 12, kMuted);
    }

    if (engine.preview.load() && !panel._silence) // "Stop" only for what is heard
        button(k, kPreview, "Stop", "stop.fill", kAccent, kInk);
    else
        button(k, kPreview, "Preview", "play.fill", kPreviewFill, kPrimary);

    const Rect box = area(kSampleBox);
    rect(c, box, kBox, 10);
    border(c, box, panel._over || hovered(k, kSampleBox) ? kAccent : kEdge, 10);
    symbol(c, "folder", 48, 97, 21, kLavender);

    const Source* source = k.s.source.get();
    const bool named = source && validUtf8(source->name);
    text(c, named ? source->name.c_str() : "Sample", {70, 77, 161, 23}, 13.5, kPrimary, Align::left,
         Weight::semibold);
    const double seconds = source ? double(source->frames.size()) / kRate : 0;
    const char* state = source && source->truncated ? "First 30 s" : "Load sample";
    text(c, fixed(seconds, 2) + " s   \u00B7   " + state, {70, 99, 173, 18}, 11.5, kSecondary,
         Align::left, Weight::medium);

    thumbnails(k);
    button(k, kDemo, "Demo", nullptr, kDemoFill, kSecondary);

    const Rect strip{447, 70, 471, 54};
    rect(c, strip, kBox, 10);
    border(c, strip, kEdge, 10);
    for (int s = 0; s < 4; ++s) {
        const Rect r = area(kStyle + s);
        const bool selected = uint32_t(s) == patch.mode;
        if (selected)
            rect(c, r, kLavender, 7);
        else if (hovered(k, kStyle + s))
            rect(c, r, kPrimary, 7, 0.045);
        text(c, modes[s], r, 13, selected ? kInk : kSecondary, Align::centre, Weight::semibold);
    }
}

void legend(const Scene& k) {
    Canvas& c = k.c;
    const int n = k.bars;
    if (!k.s.patch.sectioned) {
        text(c, "Legacy   \u00B7   GYRATE to map", {400, 148, 198, 26}, 11.5, kSecondary,
             Align::centre, Weight::medium);
        return;
    }
    if (n < 5) {
        text(c, "SOURCE", {420, 148, 60, 26}, 10.5, kSecondary, Align::left, Weight::semibold);
        for (int i = 0; i < n; ++i) {
            const Rect chip{482.0 + 31 * i, 150, 26, 22};
            rect(c, chip, hues[i], 5, 0.14);
            text(c, letter(i), chip, 12, hues[i], Align::centre, Weight::bold);
        }
        return;
    }
    text(c, "SOURCE", {397, 148, 54, 26}, 10, kSecondary, Align::left, Weight::semibold);
    for (int i = 0; i < n; ++i) {
        const Rect chip{453.0 + 21 * (i % 8), n == 8 ? 150.0 : 146.0 + 16 * (i / 8), 18,
                        n == 8 ? 22.0 : 14.0};
        rect(c, chip, hues[i], 3, 0.14);
        text(c, letter(i), chip, 10.5, hues[i], Align::centre, Weight::bold);
    }
}

// Whether the published loop was rendered for what the patch now shows: same
// bar count, same source object, same section order.
bool matches(const Snapshot& s) {
    return s.loop && s.loop->patch.bars == s.patch.bars && s.loop->source == s.source &&
           s.loop->patch.order() == s.patch.order();
}

// Folds one more value into a picture key.
uint64_t mix(uint64_t key, uint64_t value) {
    key ^= value + 0x9E3779B97F4A7C15 + (key << 6) + (key >> 2);
    key *= 0xBF58476D1CE4E5B9;
    return key ^ key >> 31;
}

// The bar cards as drawn, but for the play position.
void cardFaces(const Scene& k, bool ribbons) {
    Canvas& c = k.c;
    const ColourMap& art = k.panel._art;
    const Patch& patch = k.s.patch;
    const int n = k.bars;
    const double slot = kBarsWidth / n;
    const double w = slot - kCardGap;
    const Patch::Order order = patch.order();

    for (int b = 0; b < n; ++b) {
        const double x0 = kBarsLeft + b * slot;
        const uint32_t colour = patch.sectioned ? hues[order[b]] : kMuted;
        const bool locked = (patch.barLocks >> b & 1) != 0;
        const bool lockHovered = hovered(k, kBarLock + b);
        const bool over = lockHovered || hovered(k, kBarBody + b);

        const Rect card{x0, kBarsTop, w, kCardHeight};
        rect(c, card, colour, 7, locked ? 0.135 : over ? 0.11 : 0.066);
        if (locked) border(c, card, colour, 7, 0.62);
        rect(c, {x0 + 2, 185, w - 4, 2}, colour, 1, 0.82);

        const Rect chip = n == 16 ? Rect{x0 + 4, 194, 18, 18} : Rect{x0 + 10, 194, 23, 18};
        rect(c, chip, colour, 4, 0.17);
        // A legacy patch's chip shows an asterisk, drawn as a symbol: no
        // shipped font has U+2217, and Inter's own asterisk sits high.
        if (patch.sectioned)
            text(c, letter(order[b]), chip, 11.5, colour, Align::centre, Weight::bold);
        else
            symbol(c, "asterisk", chip.x + chip.width / 2, chip.y + chip.height / 2, 7.5, colour);

        if (n != 16)
            text(c, format("BAR %02lld", b + 1), {x0 + (n == 8 ? 36 : 42), 194, w - 64, 18},
                 n == 8 ? 9.5 : 10.5, kBarLabel, Align::left, Weight::semibold, true);
        else
            text(c, format("%02lld", b + 1), {x0, 289, w, 18}, 10.5, kSecondary, Align::centre,
                 Weight::semibold, true);

        symbol(c, locked ? "lock.fill" : "lock.open", x0 + w - (n == 16 ? 13 : 17), 203, 13,
               locked || lockHovered ? colour : kBarLockOpen);

        for (int q = 1; q <= 3; ++q)
            rect(c, {x0 + w * q / 4, 219, 1, 81}, colour, 0, 0.085);

        if (n < 16) {
            const int steps = n < 5 ? 16 : 8;
            const int every = n < 5 ? 4 : 2;
            for (int j = 0; j <= steps; ++j) {
                const double x = x0 + 7 + j * (w - 14) / steps;
                if (j % every == 0)
                    rect(c, {x, 297, 1, 5}, colour, 0, 0.56);
                else
                    rect(c, {x, 300, 1, 2}, colour, 0, 0.27);
            }
        }

        line(c, x0 + 5, kRibbonMid, x0 + w - 5, kRibbonMid, colour, 0.6, 0.33);
    }
    // Each ribbon keeps inside its own card, above what the card shows.
    if (ribbons)
        c.apart(n, [&](Canvas& part, int b) {
            const uint32_t colour = patch.sectioned ? hues[order[b]] : kMuted;
            art.result[b].paint(part, k.ready ? colour : kMuted);
        });
}

// Everything cardFaces reads.
uint64_t cardsKey(const Scene& k, bool ribbons) {
    const Patch& patch = k.s.patch;
    const int n = k.bars;
    uint64_t key = mix(0, uint64_t(n));
    key = mix(key, patch.sectioned);
    if (patch.sectioned) {
        const Patch::Order order = patch.order();
        for (int b = 0; b < n; ++b)
            key = mix(key, order[b]);
    }
    key = mix(key, patch.barLocks & ((uint64_t(1) << n) - 1));
    int64_t hover = -1;
    for (int b = 0; b < n; ++b)
        if (hovered(k, kBarLock + b) || hovered(k, kBarBody + b)) hover = k.panel._hover;
    key = mix(key, uint64_t(hover));
    key = mix(key, ribbons);
    if (ribbons) {
        key = mix(key, k.s.loop->revision);
        key = mix(key, k.ready);
    }
    return key;
}

void cards(const Scene& k) {
    MIRLTESKPanel_100& panel = k.panel;
    ColourMap& art = panel._art;
    const int n = k.bars;
    const double slot = kBarsWidth / n;
    const double w = slot - kCardGap;

    const bool ribbons = matches(k.s);
    if (ribbons && (n != art.outputCount || k.s.loop->revision != art.revision)) {
        art.outputCount = n;
        art.revision = k.s.loop->revision;
        for (int b = 0; b < n; ++b)
            art.result[b].set(k.s.loop->frames, b, n, kBarsLeft + b * slot + kRibbonInset,
                              w - 2 * kRibbonInset, kRibbonMid, kRibbonAmplitude, false);
    }

    // The well's flat colour under the cards goes into the picture too: it
    // is then opaque and paints exactly what drawing directly would.
    const Rect view = MIRLTESKPanel_100::kBarsView;
    k.c.picture(art.cards, cardsKey(k, ribbons), view, [&](Canvas& c) {
        rect(c, inset(view, -2, -2), kWell);
        cardFaces({c, k.panel, k.s, k.ready, k.bars, k.dirty}, ribbons);
    });

    if (!ribbons || !(panel._head >= 0)) return;
    Canvas& c = k.c;
    const double head = panel._head;
    const double p = std::isfinite(head) ? std::clamp(head, 0.0, 1.0) : 0;
    const double at = n * p;
    const int i = std::min(n - 1, int(std::floor(at)));
    const double px = kBarsLeft + kRibbonInset + i * slot + (w - 2 * kRibbonInset) * (at - i);
    rect(c, {px - 2, 216, 4, 81}, kPrimary, 0, 0.14);
    rect(c, {px - 0.65, 216, 1.3, 81}, kPrimary);
    rect(c, {px - 2.5, 214, 5, 4}, kPrimary, 1.5);
}

void textureRow(const Scene& k) {
    Canvas& c = k.c;
    const Patch& patch = k.s.patch;
    text(c, "TEXTURE", {40, 148, 72, 26}, 11, kAccent, Align::left, Weight::bold);
    text(c, lengthText(patch.bars, patch.tempo), {117, 148, 121, 26}, 12.5, kSecondary, Align::left,
         Weight::medium, true);

    const Rect seed = area(kSeed);
    rect(c, seed, kBox, 6);
    symbol(c, "number", 258, 161, 14, kMuted);
    text(c, seedText(patch.seed), {274, 148, 111, 26}, 12, kPrimary, Align::left, Weight::medium,
         true);

    legend(k);

    text(c, "BARS", {624, 148, 48, 26}, 10.5, kMuted, Align::right, Weight::semibold);
    for (int b = 0; b < 5; ++b) {
        const uint32_t count = 1u << b;
        const Rect r = area(kBarCount + b);
        const bool selected = count == patch.bars;
        rect(c, r, selected ? kAccent : hovered(k, kBarCount + b) ? kEdge : kBox, 6);
        text(c, format("%lld", count), r, 12.5, selected ? kInk : kSecondary, Align::centre,
             Weight::semibold, true);
    }
}

void texture(const Scene& k) {
    Canvas& c = k.c;
    const Rect well{22, 138, 896, 184};
    rect(c, well, kWell, 11);
    border(c, well, kEdge, 11);
    if (k.dirty.y < kTextureRowEnd) textureRow(k);
    cards(k);
}

void dial(const Scene& k, int d) {
    Canvas& c = k.c;
    const Patch& patch = k.s.patch;
    const Rect a = area(kDial + d);
    const double cx = a.x + a.width / 2, cy = a.y + 34;
    const float v = patch.dials[d];
    const uint32_t colour = d < 6 ? kAccent : kLavender;

    if (d != 0 && d != 6) line(c, a.x, a.y + 9, a.x, a.y + 84, kEdge, 1);
    if (hovered(k, kDial + d)) rect(c, inset(a, 4, 1), kPrimary, 8, 0.025);
    ring(c, cx, cy, 1.0, kRingTrack);
    ring(c, cx, cy, v, colour);

    rect(c, {cx - 18, cy - 17, 36, 36}, kKnobShadow, 18);
    const Rect knob{cx - 18, cy - 18, 36, 36};
    rect(c, knob, kKnob, 18);
    border(c, knob, kKnobEdge, 18);
    const float degrees = v * 278.0f + 131.0f;
    const double th = radians(degrees);
    line(c, cx + 8 * std::cos(th), cy + 8 * std::sin(th), cx + 15 * std::cos(th),
         cy + 15 * std::sin(th), kPrimary, 2);

    const Point lock = centre(area(kDialLock + d));
    if (patch.dialLocks >> d & 1)
        symbol(c, "lock.fill", lock.x, lock.y, 13, colour);
    else
        symbol(c, "lock.open", lock.x, lock.y, 13,
               hovered(k, kDialLock + d) ? kPrimary : kDialLockOpen);

    text(c, dialNames[d], {cx - 72, cy + 24, 144, 18}, 12.5, kPrimary, Align::centre,
         Weight::semibold);
    text(c, dialText(d, v), {cx - 72, cy + 42, 144, 17}, 12, colour, Align::centre, Weight::medium,
         true);
}

void slider(Canvas& c, int id, double u, uint32_t fill) {
    const Rect a = area(id);
    const double cy = a.y + a.height / 2;
    const double x1 = a.x + 63, x2 = a.x + a.width - 69;
    text(c, id == kMix ? "Dry/Wet" : "Output", {a.x, cy - 12, 63, 24}, 12.5, kSecondary,
         Align::left, Weight::medium);
    line(c, x1, cy, x2, cy, kTrack, 4);
    const double px = x1 + (x2 - x1) * u;
    line(c, x1, cy, px, cy, fill, 4);
    rect(c, {px - 5.5, cy - 5.5, 11, 11}, kPrimary, 5.5);
    text(c, sliderText(id == kLevel, u), {x2 + 5, cy - 12, 64, 24}, 12, kPrimary, Align::right,
         Weight::medium, true);
}

void dialBlock(const Scene& k) {
    Canvas& c = k.c;
    const Engine& engine = *k.panel._engine;
    const Rect block{22, 334, 896, 210};
    rect(c, block, kBox, 11);
    border(c, block, kEdge, 11);
    line(c, 36, 439, 904, 439, kEdge, 1);
    for (int d = 0; d < kDials; ++d)
        dial(k, d);

    // Controls that can do nothing take the colour of an empty Undo.
    auto edit = [&](int id) { return MIRLTESKPanel_100::enabled(id, k.s) ? kSecondary : kUndoOff; };
    button(k, kUndo, "Undo", "arrow.uturn.backward", kBox, edit(kUndo));
    button(k, kShuffle, "Shuffle dials", "shuffle", kBox, edit(kShuffle));
    button(k, kReset, "Reset", nullptr, kBox, edit(kReset));
    slider(c, kMix, engine.mix.load(), kAccent);
    slider(c, kLevel, engine.level.load(), kLavender);

    line(c, 22, 598, 918, 598, kEdge, 1);
    const Status status = k.panel.status(k.s);
    text(c, status.text, kStatusLine, kStatusSize,
         status.warning  ? kWarning
         : status.accent ? kAccent
                         : kSecondary,
         Align::left, Weight::medium);

    const uint32_t exportText = k.ready ? kPrimary : kMuted;
    button(k, kSave, "Save WAV", "square.and.arrow.down", kBox, exportText);
    button(k, kDragOut, "Drag WAV", "hand.draw", kBox, exportText);
    // With every bar locked GYRATE fades into the footer, its colour kept.
    const bool gyrates = MIRLTESKPanel_100::enabled(kGyrate, k.s);
    button(k, kGyrate, "GYRATE", "sparkles", kAccent, kInk, gyrates ? 1 : kDisabledFill);
}

// ---- The prompt sheet ----

constexpr double kSheetRadius = 10;
constexpr double kCaretGap = 1.5;             // between the last glyph and the caret after it
constexpr double kKappa = 0.5522847498307936; // quarter circle as a cubic

// The outline of a sheet hanging from the top edge: square on top, rounded below.
Path hanging(const Rect& r, double radius) {
    const double k = std::min(radius, std::min(r.width, r.height) / 2), h = k * kKappa;
    const double x0 = r.x, y0 = r.y, x1 = r.right(), y1 = r.bottom();
    Path p;
    p.moveTo({x0, y0});
    p.lineTo({x1, y0});
    p.lineTo({x1, y1 - k});
    p.curveTo({x1, y1 - k + h}, {x1 - k + h, y1}, {x1 - k, y1});
    p.lineTo({x0 + k, y1});
    p.curveTo({x0 + k - h, y1}, {x0, y1 - k + h}, {x0, y1 - k});
    p.closePath();
    return p;
}

// Sides and bottom only: the top edge meets the panel's edge. A stroke of
// `w` points lies on whole device pixels inside r.
Path hangingEdge(const Rect& r, double radius, double w) {
    const double x0 = r.x + w / 2, x1 = r.right() - w / 2, y0 = r.y, y1 = r.bottom() - w / 2;
    const double k = radius - w / 2, h = k * kKappa;
    Path p;
    p.moveTo({x0, y0});
    p.lineTo({x0, y1 - k});
    p.curveTo({x0, y1 - k + h}, {x0 + k - h, y1}, {x0 + k, y1});
    p.lineTo({x1 - k, y1});
    p.curveTo({x1 - k + h, y1}, {x1, y1 - k + h}, {x1, y1 - k});
    p.lineTo({x1, y0});
    return p;
}

void sheetButton(Canvas& c, const Rect& r, const char* title, uint32_t fill, uint32_t foreground,
                 bool pressed) {
    rect(c, r, fill, 8);
    if (pressed) rect(c, r, kBlack, 8, 0.18);
    text(c, title, r, 13, foreground, Align::centre, Weight::semibold);
}

void field(Canvas& c, Prompt& prompt) {
    const Rect f = kSheetField;
    rect(c, f, kInk, 6);
    // Focus: a thin accent edge inside a soft ring.
    Path glow;
    glow.roundedRect(inset(f, -1.5, -1.5), 7.5);
    c.strokeColour(srgb(kAccent, 0.22));
    c.lineWidth(3);
    c.stroke(glow);
    border(c, f, kAccent, 6);

    const Font font{13, Weight::medium, false};
    const Rect inner = inset(f, 8, 0);
    const FontMetrics m = c.metrics(font);
    const double lineHeight = std::ceil(m.ascender - m.descender + m.leading);
    const double top = std::round(inner.y + inner.height / 2 - (lineHeight + 2) / 2);
    const string_view s = prompt.text;
    const size_t caret = std::min(prompt.caret, s.size());
    const size_t anchor = std::min(prompt.anchor, s.size());
    auto at = [&](size_t i) { return c.advance(s.substr(0, i), font); };

    // The text scrolls as little as keeps the caret in view, and never leaves
    // room on the right that it could fill.
    const double caretWidth = hairline(c, 1);
    const double full = at(s.size()), x = at(caret);
    const double gap = caret == s.size() && caret > 0 ? kCaretGap : 0;
    double scroll =
        std::clamp(prompt.scroll, 0.0, std::max(0.0, full + kCaretGap + caretWidth - inner.width));
    if (x + gap + caretWidth - scroll > inner.width) scroll = x + gap + caretWidth - inner.width;
    if (x - scroll < 0) scroll = x;
    prompt.scroll = scroll;

    // Clipped near the edge, so that scrolled text runs on into the padding.
    c.save();
    c.clip(inset(f, 3, 1));
    const double left = inner.x - scroll;
    prompt.stops.clear();
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            prompt.stops.emplace_back(i, left + at(i));
    // Selection and caret span the line box, one point beyond it each way.
    const double y = top - 1, height = lineHeight + 2;
    if (caret != anchor) {
        const double a = at(std::min(caret, anchor)), b = at(std::max(caret, anchor));
        rect(c, {left + a, y, b - a, height}, kLavender, 0, 0.35);
    }
    // As wide as the text and a little more: scrolled, never cut with an ellipsis.
    text(c, s, {left, inner.y, full + inner.width, inner.height}, 13, kPrimary, Align::left,
         Weight::medium);
    // Never blinks: a repaint shows the same picture for the same state.
    if (caret == anchor) rect(c, {onGrid(c, left + x + gap), y, caretWidth, height}, kPrimary);
    c.restore();
}

void sheet(Canvas& c, Prompt& prompt) {
    rect(c, {0, 0, kPanelWidth, kPanelHeight}, kBlack, 0, 0.4);
    // A soft shadow that deepens towards the sheet.
    for (int i = 4; i >= 1; --i) {
        c.fillColour(srgb(kBlack, 0.07));
        c.fill(hanging({kSheet.x - i, kSheet.y, kSheet.width + 2 * i, kSheet.height + i + 1},
                       kSheetRadius + i));
    }
    c.fillColour(srgb(kBox));
    c.fill(hanging(kSheet, kSheetRadius));
    c.strokeColour(srgb(kEdge));
    c.lineWidth(hairline(c, 1));
    c.stroke(hangingEdge(pixelsInside(c, kSheet), kSheetRadius, hairline(c, 1)));

    text(c, prompt.message(), kSheetMessage, 14, kPrimary, Align::left, Weight::bold);
    text(c, prompt.info(), kSheetInfo, 12, kSecondary, Align::left, Weight::medium);
    field(c, prompt);
    sheetButton(c, kSheetCancel, "Cancel", kPreviewFill, kPrimary, prompt.pressed == 2);
    sheetButton(c, kSheetApply, "Apply", kAccent, kInk, prompt.pressed == 1);
}

} // namespace

// ---- Value texts ----

std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto [end, failure] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return failure == std::errc() ? std::string(buffer, end) : std::string();
}

std::string dialText(int dial, float v) {
    switch (dial) {
    case GrainSize:
        return fixed(18 * std::pow(88.0, double(v)), 0) + " ms";
    case Pitch: {
        const long long st = std::lround(v * 24.0f) - 12;
        return format("%+lld st", st);
    }
    case Stretch:
        return fixed(std::exp2(4.0f * v - 1.0f), 2) + "\u00D7";
    case Filter: {
        const double hz = 140 * std::pow(132.0, double(v));
        return hz > 1000 ? fixed(hz / 1000, 1) + " kHz" : fixed(hz, 0) + " Hz";
    }
    default:
        return fixed(v * 100.0f, 0) + "%";
    }
}

std::string sliderText(bool level, double u) {
    if (!level) return fixed(u * 100, 0) + "%";
    return u > 0 ? fixed(40 * std::log10(u), 1) + " dB" : "Mute";
}

std::string lengthText(uint32_t bars, double tempo) {
    return format("%lld", bars) + (bars == 1 ? " bar" : " bars") + "   \u00B7   " +
           fixed(bars * 240 / tempo, 2) + " s";
}

std::string seedText(uint32_t seed) {
    return format("Seed    %06lld", seed);
}

std::string tempoText(double tempo) {
    return fixed(tempo, 2) + "  BPM";
}

void MIRLTESKPanel_100::draw(Canvas& canvas, const Rect& dirty) {
    if (!_engine) return;
    const Snapshot s = snapshot();
    const Scene scene{
        canvas, *this, s, ready(s), int(std::clamp<uint32_t>(s.patch.bars, 1, kMaxBars)), dirty};

    canvas.save();
    canvas.clip(dirty);
    rect(canvas, {0, 0, kPanelWidth, kPanelHeight}, kInk);
    if (dirty.y < kTopBandEnd) header(scene);
    texture(scene);
    if (dirty.bottom() >= kBottomBandStart) dialBlock(scene);
    if (_prompt.open()) sheet(canvas, _prompt);
    canvas.restore();
}

} // namespace tl
