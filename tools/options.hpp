#pragma once
// The render options that `tesk render` and `tesk panel` share, and how tesk refuses.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bank.hpp"
#include "engine/records.hpp"

namespace tesk {

constexpr int kUsageError = 2;
constexpr int kFailure = 1;
constexpr double kDefaultMix = 1.0;
constexpr double kDefaultLevel = 0.78;

// Ends the program with one line on stderr.
struct Refusal : std::runtime_error {
    int status;
    Refusal(const std::string& message, int code) : std::runtime_error(message), status(code) {}
};

[[noreturn]] void refuse(const std::string& message, int status = kUsageError);

// Numbers with '.' as the decimal mark whatever the locale.
std::optional<double> number(std::string_view text);
std::optional<uint32_t> whole(std::string_view text);
std::string quote(std::string_view text);
// The shortest text that reads back as `v`.
std::string shortest(double v);
std::string shortest(float v);

// The parts of a comma-separated list.
std::vector<std::string_view> split(std::string_view text);

// A path given on the command line is always a path, even with a colon in it;
// a file:// URI passes as it is.
std::string location(const std::string& arg);

struct Options {
    const tl::Preset* preset = nullptr; // the patch, Dry/Wet and Output start from it
    std::optional<int> style;
    std::optional<uint32_t> bars;
    std::optional<double> tempo;
    std::optional<uint32_t> seed;
    std::optional<std::string> dials;
    std::vector<std::string> dial;
    std::optional<std::string> barSeeds;
    std::optional<std::string> order;
    std::string source = "demo";
    double mix = kDefaultMix;
    double level = kDefaultLevel;
    std::optional<std::string> out;
    std::optional<std::string> savePreset;
};

// Render options; `-o` and `--save-preset` only where `withOutput` is set.
Options parse(const std::vector<std::string>& args, bool withOutput = true);
tl::Patch patchOf(const Options& o);
tl::SourceRef sourceOf(const std::string& arg);

} // namespace tesk
