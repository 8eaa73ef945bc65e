// The tempo and seed prompts: a sheet with one text field, answered later.
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "panel/panel.hpp"

namespace tl {
namespace {

constexpr double kMinTempo = 40, kMaxTempo = 300;
constexpr size_t kFieldLimit = 64; // bytes a prompt's field holds
constexpr int kApplyButton = 1, kCancelButton = 2;

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

size_t previous(const std::string& s, size_t at) {
    if (at == 0) return 0;
    do
        --at;
    while (at > 0 && continuation(s[at]));
    return at;
}

size_t next(const std::string& s, size_t at) {
    if (at >= s.size()) return s.size();
    do
        ++at;
    while (at < s.size() && continuation(s[at]));
    return at;
}

// The character at `at`, decoded; `length` gets its bytes (1 for a broken one).
uint32_t decode(std::string_view s, size_t at, size_t& length) {
    const auto lead = static_cast<unsigned char>(s[at]);
    length = 1;
    if (lead < 0x80) return lead;
    const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (n == 0 || at + n > s.size()) return 0xFFFD;
    uint32_t cp = lead & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if (!continuation(s[at + i])) return 0xFFFD;
        cp = cp << 6 | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    }
    length = n;
    return cp;
}

// Unicode's white space: the ASCII ones, next line, the no-break spaces and
// the typographic spaces.
bool whiteSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Bytes of white space starting at `at`.
size_t blanks(std::string_view s, size_t at) {
    size_t i = at;
    while (i < s.size()) {
        size_t n;
        if (!whiteSpace(decode(s, i, n))) break;
        i += n;
    }
    return i - at;
}

// A line break: CR, LF, next line, line and paragraph separators.
bool lineBreak(uint32_t c) {
    return c == '\r' || c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Pasted text up to its first line break, as a one-line field takes it.
std::string_view firstLine(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n;
        if (lineBreak(decode(s, i, n))) return s.substr(0, i);
        i += n;
    }
    return s;
}

// C0 and C1 controls, and the marks, embeddings, overrides and isolates that
// reorder text: "120" after U+202E would show as "021".
bool control(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Typed text without control characters, cut where the field is full.
std::string printable(std::string_view text, size_t room) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end = i + 1;
        while (end < text.size() && continuation(text[end]))
            ++end;
        size_t length;
        if (!control(decode(text, i, length))) {
            if (out.size() + (end - i) > room) break;
            out.append(text.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

// The tempo with two decimals and a '.' whatever the process locale.
std::string twoDecimals(double v) {
    char buffer[32];
    auto [end, failure] =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
    return failure == std::errc() ? std::string(buffer, end) : std::string();
}

// At either end of the text the field shows that end, however many keys came
// between two repaints; in between, drawing scrolls only as far as it must.
void showEnds(Prompt& f) {
    if (f.caret == 0)
        f.scroll = 0;
    else if (f.caret == f.text.size())
        f.scroll = std::numeric_limits<double>::infinity(); // drawing takes it to the end
}

} // namespace

const char* Prompt::message() const {
    return kind == kTempo ? "Set tempo" : "Recall a seed";
}

const char* Prompt::info() const {
    return kind == kTempo
               ? "Choose 40 to 300 BPM. Entering a value selects manual tempo."
               : "Use a whole number from 1 to 999999. Pinned bars keep their own seeds.";
}

std::optional<double> scanNumber(std::string_view text) {
    size_t i = blanks(text, 0);
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && text[i] == '-') return std::nullopt;
    }
    double v = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    auto [end, failure] = std::from_chars(first, last, v, std::chars_format::general);
    if (failure != std::errc() || end == first) return std::nullopt;
    const size_t after = size_t(end - text.data());
    if (after + blanks(text, after) != text.size()) return std::nullopt;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

void MIRLTESKPanel_100::prompt(int kind) {
    double tempo;
    uint32_t seed;
    {
        std::lock_guard<std::mutex> held(_engine->lock);
        tempo = _engine->patch.tempo;
        seed = _engine->patch.seed;
    }
    _prompt = Prompt{};
    _prompt.kind = kind;
    _prompt.serial = ++_prompts;
    _prompt.text = kind == kTempo ? twoDecimals(tempo) : std::to_string(seed);
    // The prefilled text opens selected, so the first character typed replaces it.
    _prompt.anchor = 0;
    _prompt.caret = _prompt.text.size();
    _dragging = 0;
    _platform.cursor(Cursor::arrow);
    _platform.repaint();
}

void MIRLTESKPanel_100::answer(bool apply) {
    if (!_prompt.open()) return;
    const int kind = _prompt.kind;
    const std::string text = _prompt.text;
    _prompt = Prompt{};
    _platform.repaint();
    if (!apply || !_engine) return;

    const std::optional<double> v = scanNumber(text);
    const bool fits = v && (kind == kTempo ? *v >= kMinTempo && *v <= kMaxTempo
                                           : *v >= 1 && *v <= kMaxSeed && *v == std::floor(*v));
    if (!fits) {
        notice(Said::outOfRange);
        return;
    }
    if (kind == kTempo) {
        const double tempo = std::round(*v * 100) * 0.01;
        _engine->change(
            [tempo](Patch& p, SourceRef&) {
                p.tempo = tempo;
                p.followHost = false;
            },
            true);
    } else {
        const auto seed = uint32_t(*v);
        _engine->change([seed](Patch& p, SourceRef&) { p.generate(seed); }, true);
    }
    markChanged();
}

void MIRLTESKPanel_100::insert(std::string_view typed) {
    Prompt& f = _prompt;
    const size_t low = std::min(f.caret, f.anchor), high = std::max(f.caret, f.anchor);
    std::string kept = printable(typed, kFieldLimit - (f.text.size() - (high - low)));
    if (kept.empty()) return;
    f.text.replace(low, high - low, kept);
    f.caret = f.anchor = low + kept.size();
    showEnds(f);
    _platform.repaint();
}

bool MIRLTESKPanel_100::key(Key key, std::string_view text, bool shift) {
    if (!_prompt.open()) return false;
    Prompt& f = _prompt;
    const size_t low = std::min(f.caret, f.anchor), high = std::max(f.caret, f.anchor);
    const bool selection = low != high;
    auto cut = [&](size_t from, size_t to) {
        f.text.erase(from, to - from);
        f.caret = f.anchor = from;
    };
    // Moves the caret; with Shift the selection's other end stays where it was.
    auto go = [&](size_t to, size_t collapsed) {
        if (shift) {
            f.caret = to;
        } else {
            f.caret = f.anchor = selection ? collapsed : to;
        }
    };
    switch (key) {
    case Key::text:
        insert(text);
        return true;
    case Key::backSpace:
        if (selection)
            cut(low, high);
        else if (f.caret > 0)
            cut(previous(f.text, f.caret), f.caret);
        break;
    case Key::del:
        if (selection)
            cut(low, high);
        else if (f.caret < f.text.size())
            cut(f.caret, next(f.text, f.caret));
        break;
    case Key::left:
        go(previous(f.text, f.caret), low);
        break;
    case Key::right:
        go(next(f.text, f.caret), high);
        break;
    case Key::home:
        go(0, 0);
        break;
    case Key::end:
        go(f.text.size(), f.text.size());
        break;
    case Key::selectAll:
        f.anchor = 0;
        f.caret = f.text.size();
        break;
    case Key::copy:
    case Key::cut:
        if (!selection) return true; // a field copies only what is selected
        _platform.copyText(f.text.substr(low, high - low));
        if (key == Key::cut) cut(low, high);
        break;
    case Key::paste: {
        std::weak_ptr<MIRLTESKPanel_100*> life = _self;
        const uint64_t serial = f.serial;
        _platform.pasteText([life, serial](PasteAnswer pasted) {
            auto self = life.lock();
            if (!self) return;
            MIRLTESKPanel_100& panel = **self;
            // Only into the prompt that asked, while it is still open.
            if (!panel._engine || !panel._prompt.open() || panel._prompt.serial != serial) return;
            if (pasted.tooLarge) panel.notice(Said::pasteTooLarge);
            if (pasted.text) panel.insert(firstLine(*pasted.text));
        });
        return true;
    }
    case Key::enter:
        answer(true);
        return true;
    case Key::escape:
        answer(false);
        return true;
    }
    showEnds(f);
    _platform.repaint();
    return true;
}

// The caret position nearest x, by the stops last drawn; the end before any drawing.
static size_t nearest(const Prompt& f, double x) {
    size_t best = f.text.size();
    double distance = std::numeric_limits<double>::infinity();
    for (const auto& [offset, at] : f.stops)
        if (offset <= f.text.size() && std::fabs(at - x) < distance) {
            distance = std::fabs(at - x);
            best = offset;
        }
    return best;
}

void MIRLTESKPanel_100::pressSheet(Point p, int clickCount, bool shift) {
    Prompt& f = _prompt;
    f.pressed = kSheetApply.contains(p)    ? kApplyButton
                : kSheetCancel.contains(p) ? kCancelButton
                                           : 0;
    if (kSheetField.contains(p)) {
        // A click places the caret, Shift extends the selection to it, a
        // double click selects everything; dragging selects from the press.
        if (clickCount > 1) {
            f.anchor = 0;
            f.caret = f.text.size();
        } else {
            f.caret = nearest(f, p.x);
            if (!shift) f.anchor = f.caret;
            f.selecting = true;
        }
    }
    _platform.repaint();
}

void MIRLTESKPanel_100::dragSheet(Point p) {
    if (!_prompt.selecting) return;
    _prompt.caret = nearest(_prompt, p.x);
    _platform.repaint();
}

void MIRLTESKPanel_100::releaseSheet(Point p) {
    const int pressed = _prompt.pressed;
    _prompt.pressed = 0;
    _prompt.selecting = false;
    if (pressed == kApplyButton && kSheetApply.contains(p))
        answer(true);
    else if (pressed == kCancelButton && kSheetCancel.contains(p))
        answer(false);
    else
        _platform.repaint();
}

} // namespace tl
