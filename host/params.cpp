#include "host/params.hpp"

#include <algorithm>

#include "interfaces/controller.hpp"

namespace tlvst {

const ParamRow params[4] = {
    {kMix, "Dry/Wet", "%", 0, 1.0, mv::kCanAutomate},
    {kLevel, "Output", "dB", 0, 0.78, mv::kCanAutomate},
    {kHostPlay, "Host Play", "", 1, 0.0, mv::kCanAutomate},
    {kBypass, "Bypass", "", 1, 0.0, mv::kCanAutomate | mv::kIsBypass},
};

std::atomic<double>& cell(tl::Engine& engine, uint32_t id) {
    switch (id) {
    case kMix:
        return engine.mix;
    case kLevel:
        return engine.level;
    case kHostPlay:
        return engine.hostPlay;
    default:
        return engine.bypass;
    }
}

double settle(uint32_t id, double value) {
    if (id == kMix || id == kLevel) return std::clamp(value, 0.0, 1.0);
    return value >= 0.5 ? 1.0 : 0.0;
}

} // namespace tlvst
