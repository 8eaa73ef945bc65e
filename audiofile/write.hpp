#pragma once
#include <string>

#include "engine/records.hpp"

namespace tl {

// "MIRL TESK 1.0-<style>-<bars>b-<tempo>bpm-<seed>.wav" for the loop's own
// patch, the tempo with two decimals and a '.' whatever the process locale.
std::string exportName(const Patch& patch);

// Encodes the loop and writes it to a local path or file:// URI, replacing
// what is there: through a temporary file in the same folder that is synced
// and renamed over the target, so a failure never leaves a partial file.
// True only when the whole file was written; never throws.
bool writeURL(const Loop& loop, double mix, double level, const std::string& location);

} // namespace tl
