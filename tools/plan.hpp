#pragma once
// What `tesk batch` is asked to make: every combination of its lists, each
// with its patch and the file it goes to, decided before anything renders.
#include <optional>
#include <string>
#include <vector>

#include "engine/bank.hpp"
#include "engine/records.hpp"
#include "tools/options.hpp"

namespace tesk {

struct BatchSource {
    std::string arg;   // "demo" or the file's path
    std::string label; // {source}: "demo" or the file's name without its extension
};

struct Render {
    size_t index = 0;                   // 0-based position among every combination
    size_t source = 0;                  // into Plan::sources
    const tl::Preset* preset = nullptr; // what the patch started from, if any
    tl::Patch patch;
    double mix = kDefaultMix;
    double level = kDefaultLevel;
    std::string file; // relative to Plan::folder
};

enum class Format { wav, flac };

struct Plan {
    std::vector<BatchSource> sources;
    std::vector<Render> renders;
    std::string folder = "."; // where the index goes; files are named from here
    Format format = Format::wav;
    bool json = false;
    bool replace = false;
    bool resume = false;
    bool dryRun = false;
    unsigned jobs = 1;
};

constexpr size_t kMaxRenders = 100'000;
extern const char* const kDefaultTemplate;
extern const char* const kPresetTemplate; // the default when --preset is given

// Every combination named and checked; refuses (status 2) what cannot be made.
Plan plan(const std::vector<std::string>& args);

// A value put into a file name, with what file systems refuse replaced.
std::string portable(std::string_view value);

} // namespace tesk
