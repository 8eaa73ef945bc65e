#pragma once
// The texts the panel draws for values, formatted the same whatever the
// process locale (hosts often set one with a decimal comma).
#include <cstdint>
#include <string>

namespace tl {

// A number with a fixed count of decimals and '.' as the mark.
std::string fixed(double value, int decimals);

// The value line under dial d (0 .. 11) at position v (0 .. 1).
std::string dialText(int dial, float v);

// The value at the right end of the Dry/Wet (`level` false) or Output slider.
std::string sliderText(bool level, double u);

// "4 bars   ·   7.87 s": the loop's bar count and length.
std::string lengthText(uint32_t bars, double tempo);

// "Seed    000042".
std::string seedText(uint32_t seed);

// "122.00  BPM".
std::string tempoText(double tempo);

} // namespace tl
