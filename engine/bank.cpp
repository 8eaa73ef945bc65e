// The factory bank as data: each row is what the panel's own controls set.
#include "engine/bank.hpp"

#include <vector>

namespace tl {

namespace {

struct Entry {
    const char* name;
    uint32_t mode, bars;
    double tempo;
    uint32_t seed;
    float dials[kDials];
    double level; // Output; every factory preset is all wet
};

// name, style, bars, BPM, seed, the twelve dials in dial order, Output.
// clang-format off
const Entry kBank[] = {
    {"Morning Haze", 0, 4, 96, 113527, {0.5f, 0.68f, 0.73f, 0.5f, 0.48f, 0.61f, 0.64f, 0.79f, 0.73f, 0.62f, 0.24f, 0.6f}, 0.71},
    {"Frost Halo", 0, 4, 104, 402211, {0.56f, 0.45f, 0.73f, 1.0f, 0.48f, 0.61f, 0.64f, 0.79f, 0.73f, 0.9f, 0.3f, 0.55f}, 0.78},
    {"Deep Current", 0, 4, 88, 730991, {0.7f, 0.62f, 0.73f, 0.0f, 0.48f, 0.61f, 0.64f, 0.79f, 0.73f, 0.52f, 0.45f, 0.5f}, 0.64},
    {"Paper Lanterns", 0, 4, 100, 58213, {0.3f, 0.55f, 0.73f, 0.7083f, 0.2f, 0.61f, 0.64f, 0.79f, 0.73f, 0.58f, 0.55f, 0.44f}, 0.76},
    {"Tidal Breath", 0, 8, 84, 96001, {0.5f, 0.68f, 0.73f, 0.5f, 0.48f, 0.9f, 0.85f, 0.9f, 0.9f, 0.73f, 0.24f, 0.7f}, 0.70},
    {"Dust Motes", 0, 4, 110, 271401, {0.85f, 0.3f, 0.95f, 0.5f, 0.5f, 0.61f, 0.64f, 0.79f, 1.0f, 0.8f, 0.24f, 0.35f}, 0.79},
    {"Tight Pulse", 1, 2, 124, 31415, {0.75f, 0.2f, 0.53f, 0.5f, 0.09f, 0.32f, 0.025f, 0.3f, 0.46f, 0.95f, 0.1f, 0.05f}, 0.89},
    {"Dub Steps", 1, 4, 118, 662607, {0.45f, 0.35f, 0.53f, 0.2917f, 0.09f, 0.32f, 0.025f, 0.52f, 0.46f, 0.6f, 0.65f, 0.25f}, 0.86},
    {"Offbeat Chop", 1, 4, 126, 141421, {0.7f, 0.22f, 0.53f, 0.5f, 0.35f, 0.32f, 0.025f, 0.52f, 0.8f, 0.85f, 0.29f, 0.16f}, 0.94},
    {"Wooden Gears", 1, 2, 116, 299792, {0.95f, 0.25f, 0.53f, 1.0f, 0.09f, 0.32f, 0.025f, 0.35f, 0.3f, 0.75f, 0.29f, 0.16f}, 0.79},
    {"Half Time", 1, 2, 90, 161803, {0.35f, 0.5f, 0.53f, 0.0f, 0.09f, 0.32f, 0.025f, 0.7f, 0.46f, 0.55f, 0.29f, 0.3f}, 0.78},
    {"Tape Shuffle", 1, 4, 112, 577215, {0.65f, 0.36f, 0.53f, 0.7917f, 0.15f, 0.6f, 0.025f, 0.52f, 0.46f, 0.7f, 0.4f, 0.16f}, 0.90},
    {"Bit Scatter", 2, 2, 140, 840321, {0.8f, 0.05f, 1.0f, 0.5f, 0.37f, 0.22f, 0.055f, 0.21f, 1.0f, 1.0f, 0.19f, 0.08f}, 0.91},
    {"Broken Radio", 2, 4, 132, 123457, {0.6f, 0.2f, 0.87f, 0.7083f, 0.6f, 0.22f, 0.055f, 0.21f, 0.91f, 0.45f, 0.35f, 0.08f}, 0.87},
    {"Stutter Bloom", 2, 4, 136, 918273, {0.5f, 0.3f, 0.87f, 0.5f, 0.37f, 0.22f, 0.055f, 0.5f, 0.91f, 0.98f, 0.3f, 0.45f}, 0.90},
    {"Crushed Ice", 2, 2, 150, 364758, {0.9f, 0.08f, 0.87f, 1.0f, 0.5f, 0.22f, 0.055f, 0.21f, 0.91f, 0.95f, 0.19f, 0.08f}, 0.86},
    {"Reverse Spiral", 2, 4, 128, 505050, {0.66f, 0.4f, 0.87f, 0.2083f, 0.95f, 0.7f, 0.055f, 0.21f, 0.9f, 0.98f, 0.45f, 0.08f}, 0.77},
    {"Static Ants", 2, 2, 144, 777001, {1.0f, 0.12f, 0.6f, 0.0f, 0.37f, 0.22f, 0.055f, 0.21f, 0.91f, 0.65f, 0.19f, 0.08f}, 0.88},
    {"Cathedral Hum", 3, 8, 72, 100003, {0.67f, 0.9f, 0.38f, 0.0f, 0.55f, 0.96f, 0.89f, 0.87f, 0.8f, 0.5f, 0.21f, 0.9f}, 0.69},
    {"Low Orbit", 3, 8, 66, 271828, {0.8f, 1.0f, 0.38f, 0.0f, 0.55f, 0.96f, 0.89f, 0.87f, 0.8f, 0.3f, 0.21f, 0.6f}, 0.67},
    {"Glass Choir", 3, 4, 80, 314159, {0.6f, 0.9f, 0.38f, 0.5f, 0.55f, 0.96f, 0.89f, 0.87f, 1.0f, 0.85f, 0.21f, 0.75f}, 0.66},
    {"Iron Fog", 3, 8, 76, 424242, {0.9f, 0.9f, 0.38f, 0.2917f, 0.8f, 0.96f, 0.89f, 0.87f, 0.8f, 0.4f, 0.4f, 0.65f}, 0.68},
    {"Slow Sunrise", 3, 8, 70, 612345, {0.67f, 0.9f, 0.38f, 0.7917f, 0.55f, 1.0f, 1.0f, 0.87f, 0.8f, 0.7f, 0.21f, 0.8f}, 0.72},
    {"Night Engine", 3, 4, 84, 808080, {1.0f, 0.7f, 0.38f, 0.2083f, 0.55f, 0.96f, 0.89f, 0.87f, 0.8f, 0.35f, 0.5f, 0.4f}, 0.71},
};
// clang-format on

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::vector<Preset> made() {
    std::vector<Preset> out;
    for (const Entry& e : kBank) {
        Patch p;
        p.mode = e.mode;
        p.bars = e.bars;
        p.tempo = e.tempo;
        p.seed = e.seed;
        for (int i = 0; i < kDials; ++i)
            p.dials[i] = e.dials[i];
        out.push_back(Preset{e.name, p, 1.0, e.level});
    }
    return out;
}

} // namespace

std::span<const Preset> bank() {
    static const std::vector<Preset> presets = made();
    return presets;
}

const Preset* findPreset(std::string_view name) {
    std::string folded;
    for (char c : name)
        folded += lower(c);
    for (const Preset& p : bank()) {
        std::string n;
        for (const char* c = p.name; *c; ++c)
            n += lower(*c);
        if (folded == n || folded == presetKey(p)) return &p;
    }
    return nullptr;
}

std::string presetKey(const Preset& preset) {
    std::string key;
    for (const char* c = preset.name; *c; ++c)
        key += *c == ' ' ? '-' : lower(*c);
    return key;
}

} // namespace tl
