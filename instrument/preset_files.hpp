#pragma once
// A preset as each face's hosts load it from a file: the plain stream (CLAP's
// file location), a .vstpreset container, and LV2 preset Turtle.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bank.hpp"

namespace tli {

// The component class of the VST 3 face as .vstpreset files name it.
inline constexpr const char* kClassText = "9265704C544C4581B19A65700189D336";
inline constexpr const char* kPresetURIPrefix = "urn:mirl:tesk:1.0:preset:";

std::vector<uint8_t> presetStream(const tl::Patch& patch, double mix, double level);

// The stream as the one component-state chunk of a .vstpreset file.
std::vector<uint8_t> vstPreset(const std::vector<uint8_t>& stream);
// The component state a .vstpreset holds; empty when it is not one of ours.
std::vector<uint8_t> vstPresetState(const std::vector<uint8_t>& file);

// Turtle: one pset:Preset named `subject` (an absolute or relative URI) with
// the stream as its state and Dry/Wet and Output as port values, and its
// manifest entry pointing at `file`.
std::string lv2Preset(const std::string& subject, const std::string& label,
                      const std::vector<uint8_t>& stream, double mix, double level);
std::string lv2ManifestEntry(const std::string& subject, const std::string& file);
extern const char* const kLv2Prefixes; // the @prefix lines both need

// RFC 4648 base64, as Turtle's xsd:base64Binary literals hold bytes.
std::string base64(const std::vector<uint8_t>& bytes);

// A factory preset's subject URI.
std::string lv2PresetURI(const tl::Preset& preset);

} // namespace tli
