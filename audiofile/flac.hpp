#pragma once
#include <string>

#include "audiofile/replace.hpp"
#include "engine/records.hpp"

namespace tl {

// The loop as a 24-bit stereo 48 kHz FLAC file with the samples of its WAV
// (the same blend, gain and dither), written as writeURL writes it: by the one
// rule for every file written. Says why when not every byte was written;
// never throws.
Written writeFlacURL(const Loop& loop, double mix, double level, const std::string& location);

} // namespace tl
