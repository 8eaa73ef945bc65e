// The tempo and seed prompts: a sheet with one text field, answered later.
#include <charconv>
#include <cmath>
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

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Typed text without control characters, cut where the field is full.
std::string printable(std::string_view text, size_t room) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end = i + 1;
        while (end < text.size() && continuation(text[end]))
            ++end;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0x20 && lead != 0x7F) {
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
    size_t i = 0;
    while (i < text.size() && blank(text[i]))
        ++i;
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && text[i] == '-') return std::nullopt;
    }
    double v = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    auto [end, failure] = std::from_chars(first, last, v, std::chars_format::general);
    if (failure != std::errc() || end == first) return std::nullopt;
    for (const char* c = end; c < last; ++c)
        if (!blank(*c)) return std::nullopt;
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
        notice("Value outside the allowed range.");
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

bool MIRLTESKPanel_100::key(Key key, std::string_view text) {
    if (!_prompt.open()) return false;
    Prompt& f = _prompt;
    const size_t low = std::min(f.caret, f.anchor), high = std::max(f.caret, f.anchor);
    const bool selection = low != high;
    auto cut = [&](size_t from, size_t to) {
        f.text.erase(from, to - from);
        f.caret = f.anchor = from;
    };
    switch (key) {
    case Key::text: {
        std::string typed = printable(text, kFieldLimit - (f.text.size() - (high - low)));
        if (typed.empty()) return true;
        f.text.replace(low, high - low, typed);
        f.caret = f.anchor = low + typed.size();
        break;
    }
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
        f.caret = f.anchor = selection ? low : previous(f.text, f.caret);
        break;
    case Key::right:
        f.caret = f.anchor = selection ? high : next(f.text, f.caret);
        break;
    case Key::home:
        f.caret = f.anchor = 0;
        break;
    case Key::end:
        f.caret = f.anchor = f.text.size();
        break;
    case Key::enter:
        answer(true);
        return true;
    case Key::escape:
        answer(false);
        return true;
    }
    _platform.repaint();
    return true;
}

void MIRLTESKPanel_100::pressSheet(Point p) {
    _prompt.pressed = kSheetApply.contains(p)    ? kApplyButton
                      : kSheetCancel.contains(p) ? kCancelButton
                                                 : 0;
    if (kSheetField.contains(p)) _prompt.caret = _prompt.anchor = _prompt.text.size();
    _platform.repaint();
}

void MIRLTESKPanel_100::releaseSheet(Point p) {
    const int pressed = _prompt.pressed;
    _prompt.pressed = 0;
    if (pressed == kApplyButton && kSheetApply.contains(p))
        answer(true);
    else if (pressed == kCancelButton && kSheetCancel.contains(p))
        answer(false);
    else
        _platform.repaint();
}

} // namespace tl
