// tesk: renders a texture loop to a WAV file, or tells what the import makes of a file.
#include <sys/stat.h>
#include <unistd.h>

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
#include "audiofile/location.hpp"
#include "audiofile/paths.hpp"
#include "audiofile/write.hpp"
#include "engine/demo.hpp"
#include "engine/records.hpp"
#include "engine/render.hpp"
#include "tools/arguments.hpp"
#include "tools/batch.hpp"
#include "tools/options.hpp"
#include "tools/panel.hpp"
#include "tools/save_preset.hpp"

namespace {

using namespace tesk;

const char* const kHelp = R"(tesk - renders MIRL TESK 1.0 texture loops to WAV files

Usage:
  tesk render [options]   render one loop and write it as a 24-bit stereo 48 kHz WAV
  tesk batch [options] [SOURCE...]
                          render every combination of lists of settings (see below)
  tesk info PATH          what the import makes of an audio file (or "demo")
  tesk presets            the factory presets, one a line: name, its key, style
  tesk panel [options]    drive the panel without a display (see below)
  tesk --help             this text
  tesk --version          the program's version

Render options (each takes a value, as "--flag value" or "--flag=value"):
  --preset NAME       start from a factory preset (its name or key, any case); the
                      options below change it
  --style NAME        Atmospheric, Rhythmic, Glitch or Drone (default Atmospheric);
                      the dials start at the style's defaults
  --bars N            loop length: 1, 2, 4, 8 or 16 bars of four beats (default 4)
  --tempo BPM         40 to 300 beats per minute (default 122)
  --seed N            pattern seed, 1 to 999999 (default 271828)
  --dials v0,...,v11  all twelve dials in the order below, each 0 to 1
  --dial NAME=V       one dial, V from 0 to 1; repeatable; applied after --dials
  --bar-seeds s0,...  seeds of bars 0, 1, ... (at most one a bar, each 0 to 999999;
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
                      in the current folder, or the first free "... (2).wav",
                      "... (3).wav"; an existing file is never replaced); a
                      file named with -o is replaced, a symlink's target
                      written, a FIFO or device written into; "-" writes
                      standard output
  --save-preset FILE  write the patch, Dry/Wet and Output as a preset that keeps
                      whatever sample the host has loaded: FILE.vstpreset for VST 3
                      hosts, a bundle folder FILE.lv2 for LV2 hosts (put it in
                      ~/.lv2), anything else the plain stream (CLAP hosts' preset
                      files); without -o nothing is rendered

Dials, in order: Density, Grain size, Position, Pitch, Reverse, Stretch, Attack,
Release, Pan spread, Filter, Delay, Reverb. Names ignore case, spaces and hyphens
(grain-size, PanSpread).

tesk info prints the source's name, frames, seconds, whether it was cut to 30 s,
and its hits: the 5 ms windows louder than 0.8 % of its peak, on which grains
start. A sound loud almost throughout (45 % of its windows or more) has none: its
grains are placed freely.

Numbers use '.' as the decimal mark whatever the locale. On bad input tesk prints
one line naming the problem, writes nothing and exits with status 2; when the
source cannot be read, the render fails or the file cannot be written it exits
with status 1.
)";

// UTF-8 both ways, whatever the system's own encoding of paths.
std::string shown(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(tl::fsPath(path), ec);
    return ec ? path : tl::utf8Path(absolute.lexically_normal());
}

bool isStandardOutput(const std::string& location) {
    const std::optional<std::string> path = tl::localPath(location);
    struct stat named, out;
    return path && ::stat(path->c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

// The export name in the current folder, or the first "name (N).wav" free there.
std::string freeName(const std::string& name) {
    const std::string stem = "./" + name.substr(0, name.size() - 4);
    std::string path = "./" + name;
    std::error_code ec;
    for (int n = 2;
         std::filesystem::symlink_status(tl::fsPath(path), ec).type() != std::filesystem::file_type::not_found;
         ++n)
        path = stem + " (" + std::to_string(n) + ").wav";
    return path;
}

int render(const std::vector<std::string>& args) {
    Options o = parse(args);
    tl::Patch patch = patchOf(o);
    if (o.savePreset) {
        const bool piped = o.out && (*o.out == "-" || isStandardOutput(location(*o.out)));
        std::fprintf(piped ? stderr : stdout, "Wrote %s\n",
                     shown(savePreset(*o.savePreset, patch, o.mix, o.level)).c_str());
        if (!o.out) return 0;
    }
    tl::SourceRef source = sourceOf(o.source);

    auto start = std::chrono::steady_clock::now();
    tl::LoopRef loop = tl::render(patch, source, 1, nullptr);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!loop) refuse("the render failed", kFailure);

    // "-o -" (or "-o /dev/stdout"): the file goes to standard output, and what is
    // said about it to standard error.
    std::string out = o.out ? location(*o.out) : freeName(tl::exportName(loop->patch));
    const bool piped = o.out == "-" || isStandardOutput(out);
    const tl::Written written = piped ? tl::writeStream(*loop, o.mix, o.level, STDOUT_FILENO)
                                      : tl::writeURL(*loop, o.mix, o.level, out);
    if (!written)
        refuse("could not write " +
                   (piped ? std::string("standard output") : quote(o.out ? *o.out : out)) + " (" +
                   written.why + ")",
               kFailure);

    FILE* report = piped ? stderr : stdout;
    const size_t frames = loop->frames.size();
    std::fprintf(report, "Wrote %s\n", piped ? "standard output" : shown(out).c_str());
    std::fprintf(report, "Loop: %u %s, %.3f s, %zu frames\n", unsigned(patch.bars),
                 patch.bars == 1 ? "bar" : "bars", double(frames) / tl::kRate, frames);
    std::fprintf(report, "Render took %.3f s\n", seconds);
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
    if (source->hits.empty())
        std::printf("hits: 0 (loud almost throughout: grains are placed freely)\n");
    else
        std::printf("hits: %zu (5 ms windows above 0.8 %% of the peak: grains start on them)\n",
                    source->hits.size());
    return 0;
}

int presets(const std::vector<std::string>& args) {
    if (!args.empty()) refuse("presets takes no arguments (see tesk --help)");
    for (const tl::Preset& p : tl::bank())
        std::printf("%s\t%s\t%s\n", p.name, tl::presetKey(p).c_str(), tl::modes[p.patch.mode]);
    return 0;
}

bool wantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = arguments(argc, argv);
    tl::ignoreWriteSignals();
    tl::dropTemporariesOnQuit();
    try {
        if (wantsHelp(args)) {
            std::fputs(kHelp, stdout);
            std::fputs(kBatchHelp, stdout);
            std::fputs(kPanelHelp, stdout);
            return 0;
        }
        if (args.size() == 1 && args[0] == "--version") {
            std::printf("tesk (MIRL TESK) %s\n", TESK_VERSION);
            return 0;
        }
        if (args.empty())
            refuse("missing command: use render, batch, info, presets or panel (see tesk --help)");
        std::string command = args.front();
        args.erase(args.begin());
        if (command == "render") return render(args);
        if (command == "batch") return batch(args);
        if (command == "info") return info(args);
        if (command == "presets") return presets(args);
        if (command == "panel") return panel(args);
        refuse("unknown command " + quote(command) +
               ": use render, batch, info, presets or panel (see tesk --help)");
    } catch (const Refusal& r) {
        std::fprintf(stderr, "tesk: %s\n", r.what());
        return r.status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tesk: out of memory\n");
        return kFailure;
    }
}
