// tesk and the factory bank: listing it, rendering from it, saving presets.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/bank.hpp"
#include "engine/engine.hpp"
#include "instrument/preset_files.hpp"
#include "tools/run.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Outcome;
using fixture::read;
using fixture::TempDir;
using fixture::tesk;

// Gives a file in the type the preset streams have, so that the two can be compared directly.
// Converting char to uint8_t keeps the bits of values above 127.
std::vector<uint8_t> bytesOf(const fs::path& path) {
    const std::string s = read(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Writes the dials in the form `--dials` takes. Nine significant digits are enough to read a
// single-precision value back exactly; with fewer, the render from spelled-out options could
// differ from the preset's.
std::string dialList(const tl::Patch& p) {
    std::ostringstream out;
    out.precision(9);
    for (int i = 0; i < tl::kDials; ++i)
        out << (i ? "," : "") << p.dials[i];
    return out.str();
}

TEST(TeskPresets, ListsTheBank) {
    TempDir dir;
    Outcome r = tesk(dir.path, {"presets"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    // The expected text is built from the bank itself, in its order, so a changed bank needs no
    // change here. Name, key and style are separated by tabs.
    for (const tl::Preset& p : tl::bank())
        expected +=
            std::string(p.name) + "\t" + tl::presetKey(p) + "\t" + tl::modes[p.patch.mode] + "\n";
    EXPECT_EQ(r.out, expected);
}

// A preset is its settings: rendering from it gives the file the same options
// spelled out give, and options given with it change it.
TEST(TeskPresets, RenderStartsFromThePreset) {
    const tl::Preset& p = tl::bank()[8];
    TempDir dir;
    Outcome a = tesk(dir.path, {"render", "--preset", tl::presetKey(p), "-o", "a.wav"});
    ASSERT_EQ(a.status, 0) << a.err;
    char tempo[32], mix[32], level[32];
    // Seventeen significant digits bring a double back exactly, which the comparison of the two
    // files byte for byte depends on.
    std::snprintf(tempo, sizeof tempo, "%.17g", p.patch.tempo);
    std::snprintf(mix, sizeof mix, "%.17g", p.mix);
    std::snprintf(level, sizeof level, "%.17g", p.level);
    Outcome b = tesk(dir.path, {"render", "--style", tl::modes[p.patch.mode], "--bars",
                                std::to_string(p.patch.bars), "--tempo", tempo, "--seed",
                                std::to_string(p.patch.seed), "--dials", dialList(p.patch), "--mix",
                                mix, "--level", level, "-o", "b.wav"});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(read(dir.path / "a.wav"), read(dir.path / "b.wav"));

    // The preset is given by its name here and by its key above; both forms are accepted.
    Outcome c = tesk(dir.path, {"render", "--preset", p.name, "--bars", "1", "-o", "c.wav"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("Loop: 1 bar,"), std::string::npos) << c.out;
}

TEST(TeskPresets, ThePanelStartsFromThePreset) {
    const tl::Preset& p = tl::bank()[7];
    TempDir dir;
    // No events file is given, so what is printed is the state the panel starts with.
    Outcome r = tesk(dir.path, {"panel", "--preset", p.name, "--print"});
    ASSERT_EQ(r.status, 0) << r.err;
    char host[64];
    // Three decimals, as the panel's own host line has them.
    std::snprintf(host, sizeof host, "host: mix=%.3f level=%.3f", p.mix, p.level);
    EXPECT_NE(r.out.find("patch: style=" + std::string(tl::modes[p.patch.mode]) +
                         " bars=" + std::to_string(p.patch.bars)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("seed=" + std::to_string(p.patch.seed)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(host), std::string::npos) << r.out;
}

// Each kind of file holds the same preset stream, and the plain one, restored
// over a sample, keeps the sample.
TEST(TeskPresets, SavedPresetsReadBack) {
    const tl::Preset& p = tl::bank()[20];
    // The mix is 0.5 and not the preset's own, to match the `--mix` option given below: an option
    // changes what is saved, too.
    const std::vector<uint8_t> stream = tli::presetStream(p.patch, 0.5, p.level);
    TempDir dir;
    // The ending of the name decides the form: a .vstpreset file, the plain stream, or an .lv2
    // folder.
    for (const char* file : {"mine.vstpreset", "mine.preset", "Mine.lv2"}) {
        Outcome r =
            tesk(dir.path, {"render", "--preset", p.name, "--mix", "0.5", "--save-preset", file});
        ASSERT_EQ(r.status, 0) << file << ": " << r.err;
        // This one line is the whole output, although the command is `render`.
        EXPECT_EQ(r.out, "Wrote " + (dir.path / file).string() + "\n");
    }
    // The stream is taken out of its container before the comparison, while the .preset file must
    // equal it as it is.
    EXPECT_EQ(tli::vstPresetState(bytesOf(dir.path / "mine.vstpreset")), stream);
    EXPECT_EQ(bytesOf(dir.path / "mine.preset"), stream);
    // Both the Turtle file and the preset's title take their name from the folder, and the
    // manifest has to point to that file.
    EXPECT_EQ(read(dir.path / "Mine.lv2" / "Mine.ttl"),
              std::string(tli::kLv2Prefixes) +
                  tli::lv2Preset("Mine.ttl", "Mine", stream, 0.5, p.level));
    EXPECT_NE(read(dir.path / "Mine.lv2" / "manifest.ttl").find("rdfs:seeAlso <Mine.ttl>"),
              std::string::npos);

    tl::Engine e(true);
    const tl::SourceRef before = e.snapshot().source;
    ASSERT_TRUE(e.restore(tl::readingFrom(stream.data(), stream.size())));
    EXPECT_EQ(e.snapshot().source, before);
    EXPECT_EQ(e.snapshot().patch.seed, p.patch.seed);
    EXPECT_EQ(e.mix.load(), 0.5);
}

TEST(TeskPresets, BadNamesAreRefused) {
    TempDir dir;
    // In turn: a preset name not in the bank, an empty file name, an option that `panel` does not
    // take, and a word too many. Each list has at least two entries, which `args[1]` below relies
    // on.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"render", "--preset", "Morning"},
          {"render", "--save-preset", ""},
          {"panel", "--save-preset", "x.vstpreset"},
          {"presets", "extra"}}) {
        Outcome r = tesk(dir.path, args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // A new iterator equals the end iterator only when the folder is empty, so a refused command
    // has left no file.
    EXPECT_EQ(fs::directory_iterator(dir.path), fs::directory_iterator());
}

} // namespace
