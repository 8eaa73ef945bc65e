#pragma once
// The command line of tesk-standalone.
#include <optional>
#include <string>
#include <vector>

#include "engine/bank.hpp"
#include "standalone/audio.hpp"

namespace tesk {

extern const char* const kStandaloneHelp;

struct Options {
    bool help = false;
    bool list = false;
    bool version = false;
    Request audio;
    std::optional<std::string> state;
    std::optional<double> scale;
    const tl::Preset* preset = nullptr; // applied over the restored state's sample
};

// The options, or the reason they are refused in `error`. Numbers use '.'
// whatever the locale; "--flag value" and "--flag=value" both work.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

} // namespace tesk
