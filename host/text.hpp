#pragma once
// Copying 8-bit texts into the hosts' 128-unit UTF-16 fields and back.
#include <cstddef>

namespace tlvst {

constexpr size_t kTextUnits = 128;

// Widens byte by byte, at most 127 units, always NUL-terminated.
inline void widen(const char* text, char16_t* out) {
    size_t i = 0;
    for (; i < kTextUnits - 1 && text[i]; ++i)
        out[i] = char16_t(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

// Keeps the low byte of each unit, stopping at the first zero or after 127 units;
// `out` must hold 128 bytes.
inline void narrow(const char16_t* text, char* out) {
    size_t i = 0;
    for (; i < kTextUnits - 1 && text[i]; ++i)
        out[i] = char(text[i] & 0xFF);
    out[i] = 0;
}

} // namespace tlvst
