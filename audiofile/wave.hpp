#pragma once
#include <cstdint>
#include <vector>

#include "engine/records.hpp"

namespace tl {

// The bytes of a 24-bit stereo 48 kHz WAV of one pass of the loop, blended
// with its dry source by `mix` and scaled by `level` squared, with fixed-seed dither.
std::vector<uint8_t> wave(const Loop& loop, double mix, double level);

} // namespace tl
