#pragma once
// The factory bank: presets of the instrument's own making, six per style.
// A preset is a patch with its Dry/Wet and Output values and no sample.
#include <span>
#include <string>
#include <string_view>

#include "engine/records.hpp"

namespace tl {

struct Preset {
    const char* name;
    Patch patch;
    double mix;
    double level;
};

// In menu order: the styles in their order, six presets each.
std::span<const Preset> bank();

// The preset of that name or key, ignoring case; null when there is none.
const Preset* findPreset(std::string_view name);

// The name as an identifier: lower case, words joined by '-' ("morning-haze").
std::string presetKey(const Preset& preset);

} // namespace tl
