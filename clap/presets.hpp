#pragma once
// The factory bank for CLAP hosts: a preset discovery factory that indexes it,
// and the preset-load extension that loads a preset of it, or a preset file.
#include "clap/abi/presets.hpp"

namespace tlclap {

inline constexpr const char* kPresetProviderId = "com.mirl.tesk.presets";
inline constexpr const char* kSoundpackId = "com.mirl.tesk.factory";
inline constexpr const char* kPresetExtension = "xtl"; // the state stream's files

extern const cl::PresetDiscoveryFactory presetFactory;
extern const cl::PluginPresetLoad presetLoadFace;

} // namespace tlclap
