// tesk: renders a texture loop to a WAV file, or tells what the import makes of a file.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "audiofile/load.hpp"
#include "audiofile/write.hpp"
#include "engine/demo.hpp"
#include "engine/records.hpp"
#include "engine/render.hpp"

namespace {

constexpr int kUsageError = 2;
constexpr int kFailure = 1;
constexpr double kDefaultMix = 1.0;
constexpr double kDefaultLevel = 0.78;

const char* const kHelp = R"(tesk - renders MIRL TESK 1.0 texture loops to WAV files

Usage:
  tesk render [options]   render one loop and write it as a 24-bit stereo 48 kHz WAV
  tesk info PATH          what the import makes of an audio file (or "demo")
  tesk --help             this text

Render options (each takes a value, as "--flag value" or "--flag=value"):
  --style NAME        Atmospheric, Rhythmic, Glitch or Drone (default Atmospheric);
                      the dials start at the style's defaults
  --bars N            loop length: 1, 2, 4, 8 or 16 bars of four beats (default 4)
  --tempo BPM         40 to 300 beats per minute (default 122)
  --seed N            pattern seed, 1 to 999999 (default 271828)
  --dials v0,...,v11  all twelve dials in the order below, each 0 to 1
  --dial NAME=V       one dial, V from 0 to 1; repeatable; applied after --dials
  --bar-seeds s0,...  seeds of bars 0, 1, ... (at most 16, each 0 to 999999;
                      0 means the bar uses --seed)
  --order k0,k1,...   the bar order: one entry per bar, each of 0 to bars-1 once;
                      bar b plays source section k_b (default: derived from the seed)
  --source PATH|demo  the source sample: a mono or stereo WAV, AIFF, FLAC or Ogg
                      file (the first 30 s at 48 kHz), or the built-in "Glass garden"
                      (default demo; write ./demo for a file of that name)
  --mix X             Dry/Wet: 0 is the dry source alone, 1 the loop alone (default 1)
  --level X           Output, 0 to 1, squared into the gain (default 0.78)
  -o OUT.wav          the file to write (default: the export name, such as
                      "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-271828.wav",
                      in the current folder); an existing file is replaced

Dials, in order: Density, Grain size, Position, Pitch, Reverse, Stretch, Attack,
Release, Pan spread, Filter, Delay, Reverb. Names ignore case, spaces and hyphens
(grain-size, PanSpread).

Numbers use '.' as the decimal mark whatever the locale. On bad input tesk prints
one line naming the problem, writes nothing and exits with status 2; when the
source cannot be read, the render fails or the file cannot be written it exits
with status 1.
)";

// Ends the program with one line on stderr.
struct Refusal : std::runtime_error {
    int status;
    Refusal(const std::string& message, int code) : std::runtime_error(message), status(code) {}
};

[[noreturn]] void refuse(const std::string& message, int status = kUsageError) {
    throw Refusal(message, status);
}

std::optional<double> number(std::string_view text) {
    double v = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (failure != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<uint32_t> whole(std::string_view text) {
    uint32_t v = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (failure != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return parts;
        start = comma + 1;
    }
}

std::string quote(std::string_view text) {
    return "'" + std::string(text) + "'";
}

double unitValue(std::string_view flag, std::string_view text) {
    auto v = number(text);
    if (!v || *v < 0 || *v > 1)
        refuse(std::string(flag) + " must be a number from 0 to 1, not " + quote(text));
    return *v;
}

std::string folded(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != ' ' && c != '-' && c != '_') out += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

int dialIndex(std::string_view name) {
    for (int i = 0; i < tl::kDials; ++i)
        if (folded(name) == folded(tl::dialNames[i])) return i;
    return -1;
}

std::string dialList() {
    std::string list;
    for (int i = 0; i < tl::kDials; ++i)
        list += (i ? ", " : "") + std::string(tl::dialNames[i]);
    return list;
}

// A path given on the command line is always a path, even with a colon in it;
// a file:// URI passes as it is.
std::string location(const std::string& arg) {
    if (arg.rfind("file:", 0) == 0 || arg.rfind('/', 0) == 0) return arg;
    return "./" + arg;
}

struct Options {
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
};

Options parse(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i], value;
        size_t eq = flag.find('=');
        bool inline_ = flag.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_) {
            value = flag.substr(eq + 1);
            flag.resize(eq);
        }
        static const char* const known[] = {"--style",  "--bars", "--tempo",     "--seed",
                                            "--dials",  "--dial", "--bar-seeds", "--order",
                                            "--source", "--mix",  "--level",     "-o"};
        bool isKnown = false;
        for (const char* k : known)
            isKnown = isKnown || flag == k;
        if (!isKnown) refuse("unknown option " + quote(flag) + " (see tesk --help)");
        if (!inline_) {
            if (i + 1 >= args.size()) refuse(flag + " needs a value (see tesk --help)");
            value = args[++i];
        }

        if (flag == "--style") {
            o.style.reset();
            for (int m = 0; m < 4; ++m)
                if (folded(value) == folded(tl::modes[m])) o.style = m;
            if (!o.style)
                refuse("--style must be Atmospheric, Rhythmic, Glitch or Drone, not " +
                       quote(value));
        } else if (flag == "--bars") {
            auto v = whole(value);
            if (!v || (*v != 1 && *v != 2 && *v != 4 && *v != 8 && *v != 16))
                refuse("--bars must be 1, 2, 4, 8 or 16, not " + quote(value));
            o.bars = *v;
        } else if (flag == "--tempo") {
            auto v = number(value);
            if (!v || *v < 40 || *v > 300)
                refuse("--tempo must be a number from 40 to 300 BPM, not " + quote(value));
            o.tempo = *v;
        } else if (flag == "--seed") {
            auto v = whole(value);
            if (!v || *v < 1 || *v > tl::kMaxSeed)
                refuse("--seed must be a whole number from 1 to 999999, not " + quote(value));
            o.seed = *v;
        } else if (flag == "--dials") {
            o.dials = value;
        } else if (flag == "--dial") {
            o.dial.push_back(value);
        } else if (flag == "--bar-seeds") {
            o.barSeeds = value;
        } else if (flag == "--order") {
            o.order = value;
        } else if (flag == "--source") {
            o.source = value;
        } else if (flag == "--mix") {
            o.mix = unitValue(flag, value);
        } else if (flag == "--level") {
            o.level = unitValue(flag, value);
        } else {
            if (value.empty()) refuse("-o needs a file name");
            o.out = value;
        }
    }
    return o;
}

tl::Patch patchOf(const Options& o) {
    tl::Patch patch;
    if (o.style) patch.style(*o.style);
    if (o.bars) patch.bars = *o.bars;
    if (o.tempo) patch.tempo = *o.tempo;
    if (o.seed) patch.seed = *o.seed;

    if (o.dials) {
        auto parts = split(*o.dials);
        bool ok = parts.size() == size_t(tl::kDials);
        for (size_t i = 0; ok && i < parts.size(); ++i) {
            auto v = number(parts[i]);
            ok = v && *v >= 0 && *v <= 1;
            if (ok) patch.dials[i] = float(*v);
        }
        if (!ok)
            refuse("--dials needs 12 comma-separated numbers from 0 to 1, not " + quote(*o.dials));
    }
    for (const std::string& d : o.dial) {
        size_t eq = d.find('=');
        int index = eq == std::string::npos ? -1 : dialIndex(std::string_view(d).substr(0, eq));
        if (index < 0)
            refuse("--dial needs NAME=V with NAME one of " + dialList() + ", not " + quote(d));
        patch.dials[index] = float(unitValue("--dial " + d.substr(0, eq), d.substr(eq + 1)));
    }

    if (o.barSeeds) {
        auto parts = split(*o.barSeeds);
        bool ok = parts.size() <= size_t(tl::kMaxBars);
        for (size_t i = 0; ok && i < parts.size(); ++i) {
            auto v = whole(parts[i]);
            ok = v && *v <= tl::kMaxSeed;
            if (ok) patch.barSeeds[i] = *v;
        }
        if (!ok)
            refuse("--bar-seeds needs at most 16 comma-separated whole numbers from 0 to 999999, "
                   "not " +
                   quote(*o.barSeeds));
    }

    if (o.order) {
        auto parts = split(*o.order);
        const uint32_t n = patch.bars;
        bool ok = parts.size() == n;
        uint32_t seen = 0;
        for (size_t i = 0; ok && i < parts.size(); ++i) {
            auto v = whole(parts[i]);
            ok = v && *v < n && !(seen & (1u << *v));
            if (ok) {
                seen |= 1u << *v;
                patch.storedOrder[i] = uint8_t(*v);
            }
        }
        if (!ok)
            refuse("--order needs " + std::to_string(n) +
                   " comma-separated bar indices from 0 to " + std::to_string(n - 1) +
                   ", each once (one per bar), not " + quote(*o.order));
        patch.storedCount = n;
    }
    if (!patch.valid()) refuse("these settings do not form a valid patch (see tesk --help)");
    return patch;
}

tl::SourceRef sourceOf(const std::string& arg) {
    if (arg == "demo") return tl::demo();
    std::string message;
    tl::SourceRef source = tl::loadURL(location(arg), &message);
    if (!source) refuse(quote(arg) + ": " + message, kFailure);
    return source;
}

std::string shown(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

int render(const std::vector<std::string>& args) {
    Options o = parse(args);
    tl::Patch patch = patchOf(o);
    tl::SourceRef source = sourceOf(o.source);

    auto start = std::chrono::steady_clock::now();
    tl::LoopRef loop = tl::render(patch, source, 1, nullptr);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!loop) refuse("the render failed", kFailure);

    std::string out = o.out ? location(*o.out) : "./" + tl::exportName(loop->patch);
    if (!tl::writeURL(*loop, o.mix, o.level, out))
        refuse("could not write " + quote(o.out ? *o.out : out) +
                   " (name a file in a folder that exists and is writable)",
               kFailure);

    const size_t frames = loop->frames.size();
    std::printf("Wrote %s\n", shown(out).c_str());
    std::printf("Loop: %u %s, %.3f s, %zu frames\n", unsigned(patch.bars),
                patch.bars == 1 ? "bar" : "bars", double(frames) / tl::kRate, frames);
    std::printf("Render took %.3f s\n", seconds);
    return 0;
}

int info(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty())
        refuse("info needs exactly one PATH (see tesk --help)");
    tl::SourceRef source = sourceOf(args[0]);
    std::printf("name: %s\n", source->name.c_str());
    std::printf("frames: %zu\n", source->frames.size());
    std::printf("seconds: %.3f\n", double(source->frames.size()) / tl::kRate);
    std::printf("truncated: %s\n", source->truncated ? "yes (first 30 s kept)" : "no");
    std::printf("hits: %zu\n", source->hits.size());
    return 0;
}

bool wantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (wantsHelp(args)) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (args.empty()) refuse("missing command: use render or info (see tesk --help)");
        std::string command = args.front();
        args.erase(args.begin());
        if (command == "render") return render(args);
        if (command == "info") return info(args);
        refuse("unknown command " + quote(command) + ": use render or info (see tesk --help)");
    } catch (const Refusal& r) {
        std::fprintf(stderr, "tesk: %s\n", r.what());
        return r.status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tesk: out of memory\n");
        return kFailure;
    }
}
