#pragma once
#include <string>

#include "audiofile/replace.hpp"
#include "engine/records.hpp"

namespace tl {

// "MIRL TESK 1.0-<style>-<bars>b-<tempo>bpm-<seed>.wav" for the loop's own
// patch, the tempo with two decimals and a '.' whatever the process locale.
std::string exportName(const Patch& patch);

// Encodes the loop and writes it to a local path or file:// URI by the one
// rule for every file written (audiofile/replace.hpp): a file there is
// replaced whole, so a failure never leaves a partial file. Says why when not
// every byte was written; never throws.
Written writeURL(const Loop& loop, double mix, double level, const std::string& location);

// The same encoding written in place into an open descriptor.
Written writeStream(const Loop& loop, double mix, double level, int fd);

} // namespace tl
