#pragma once
#include <cstdint>
#include <vector>

#include "engine/records.hpp"

namespace tl {

// The bytes of a 24-bit stereo 48 kHz WAV of one pass of the loop, blended
// with its dry source by `mix` and scaled by `level` squared, with fixed-seed
// dither: the same arguments always give the same bytes. A NaN sample is
// written as 0; a loop without source frames has no dry signal. Throws only
// when memory for the bytes cannot be had.
std::vector<uint8_t> wave(const Loop& loop, double mix, double level);

// The same bytes in pieces, for a writer that keeps no copy of the whole file:
// the file's size, its 44-byte header, and the bytes of frames begin .. end-1
// (6 a frame, from offset 44 + 6 begin of the file).
size_t waveSize(const Loop& loop);
void waveHeader(const Loop& loop, uint8_t* out);
void waveFrames(const Loop& loop, double mix, double level, size_t begin, size_t end, uint8_t* out);

} // namespace tl
