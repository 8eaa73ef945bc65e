#pragma once
// `tesk render --save-preset FILE`: the patch and values as a preset file.
#include <string>

#include "engine/records.hpp"

namespace tesk {

// By the name's ending: FILE.vstpreset for VST 3 hosts, a bundle folder
// FILE.lv2 for LV2 hosts, anything else the plain stream (CLAP's file
// location). Refuses with status 1 when it cannot be written; returns what was written.
std::string savePreset(const std::string& file, const tl::Patch& patch, double mix, double level);

} // namespace tesk
