#include "instrument/params.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace tli {
namespace {

double unit01(double normalized) {
    return std::isfinite(normalized) ? std::clamp(normalized, 0.0, 1.0) : 0.0;
}

double decibels(double x) {
    return x > 0 ? std::max(40 * std::log10(x), kFloorDb) : kFloorDb;
}

// Hosts often run under the user's locale, where printf and strtod would use a
// decimal comma; parameter texts always use the point.
#ifdef _WIN32
using locale_t = _locale_t;
locale_t plainLocale() {
    static const locale_t c = _create_locale(LC_ALL, "C");
    return c;
}
#define strtod_l _strtod_l
#else
locale_t plainLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}
#endif

// A leading decimal number as strtod reads it in the C locale.
bool leadingNumber(const char* text, double& number) {
    const locale_t c = plainLocale();
    if (!c) return false;
    char* end = nullptr;
    number = strtod_l(text, &end, c);
    return end != text;
}

} // namespace

const Param paramTable[kParamCount] = {
    {kMix, "Dry/Wet", "%", "mix", 0, 1.0, false, 0, 100},
    {kLevel, "Output", "dB", "level", 0, 0.78, false, kFloorDb, 0},
    {kHostPlay, "Host Play", "", "host_play", 1, 0.0, false, 0, 1},
    {kBypass, "Bypass", "", "bypass", 1, 0.0, true, 0, 1},
};

std::atomic<double>& cell(tl::Engine& engine, uint32_t id) {
    switch (id) {
    case kMix:
        return engine.mix;
    case kLevel:
        return engine.level;
    case kHostPlay:
        return engine.hostPlay;
    default:
        return engine.bypass;
    }
}

double settle(uint32_t id, double value) {
    if (id == kMix || id == kLevel) return std::clamp(value, 0.0, 1.0);
    return value >= 0.5 ? 1.0 : 0.0;
}

double plain(uint32_t id, double normalized) {
    const double x = unit01(normalized);
    if (id == kMix) return x * 100;
    if (id == kLevel) return decibels(x);
    return x >= 0.5 ? 1.0 : 0.0;
}

double normalized(uint32_t id, double plain) {
    double x;
    if (id == kMix)
        x = plain * 0.01;
    else if (id == kLevel)
        x = plain <= kFloorDb ? 0.0 : std::pow(10.0, std::min(plain, 0.0) / 40);
    else
        return plain >= 0.5 ? 1.0 : 0.0;
    return unit01(x);
}

void format(uint32_t id, double normalized, char* out) {
    if (id == kHostPlay || id == kBypass) {
        std::strcpy(out, normalized >= 0.5 ? "On" : "Off");
        return;
    }
    // to_chars with a precision prints as "%.1f" / "%.2f" do in the C locale.
    const double x = unit01(normalized);
    const auto done = id == kMix
                          ? std::to_chars(out, out + 63, x * 100, std::chars_format::fixed, 1)
                          : std::to_chars(out, out + 63, decibels(x), std::chars_format::fixed, 2);
    *done.ptr = 0;
}

bool parse(uint32_t id, const char* text, double& result) {
    if (std::strcmp(text, "On") == 0) {
        result = 1.0;
        return true;
    }
    if (std::strcmp(text, "Off") == 0) {
        result = 0.0;
        return true;
    }
    double number = 0;
    if (!leadingNumber(text, number) || !std::isfinite(number)) return false;
    result = normalized(id, number);
    return true;
}

} // namespace tli
