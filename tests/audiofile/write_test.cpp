#include "audiofile/write.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <iterator>

#include "audiofile/fixture.hpp"
#include "audiofile/wave.hpp"
#include "engine/demo.hpp"
#include "engine/render.hpp"
#include "support/comma_locale.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::TempDir;

tl::Patch patchOf(uint32_t mode, uint32_t bars, double tempo, uint32_t seed) {
    tl::Patch p;
    p.mode = mode;
    p.bars = bars;
    p.tempo = tempo;
    p.seed = seed;
    return p;
}

void expectNames() {
    const struct {
        tl::Patch patch;
        const char* name;
    } cases[] = {
        {patchOf(3, 8, 97.5, 42), "MIRL TESK 1.0-Drone-8b-97.50bpm-000042.wav"},
        {patchOf(0, 4, 122, 271828), "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-271828.wav"},
        {patchOf(1, 1, 300, 7), "MIRL TESK 1.0-Rhythmic-1b-300.00bpm-000007.wav"},
        {patchOf(2, 16, 40.004, 999999), "MIRL TESK 1.0-Glitch-16b-40.00bpm-999999.wav"},
        {patchOf(2, 2, 123.456, 1), "MIRL TESK 1.0-Glitch-2b-123.46bpm-000001.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tl::exportName(c.patch), c.name);
}

TEST(Write, ExportNames) {
    expectNames();
}

TEST(Write, ExportNamesIgnoreACommaLocale) {
    ENTER_COMMA_LOCALE(comma);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5"); // the locale is in force
    expectNames();
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

tl::Loop smallLoop() {
    tl::Loop loop;
    for (int i = 0; i < 500; ++i)
        loop.frames.push_back({0.001f * float(i % 100), -0.3f});
    auto source = std::make_shared<tl::Source>();
    source->frames.assign(64, tl::Frame{0.5f, 0.5f});
    loop.source = source;
    return loop;
}

TEST(Write, ReplacesTheTargetWholeAndLeavesNothingElse) {
    TempDir dir;
    tl::Loop loop = smallLoop();
    std::vector<uint8_t> bytes = tl::wave(loop, 0.5, 0.78);
    const std::string expected(bytes.begin(), bytes.end());
    const std::string target = dir / "out.wav";
    std::ofstream(target) << std::string(100'000, 'x'); // longer than the new file

    ASSERT_TRUE(tl::writeURL(loop, 0.5, 0.78, target));
    EXPECT_EQ(contents(target), expected);
    ASSERT_TRUE(tl::writeURL(loop, 0.5, 0.78, "file://" + dir.path.string() + "/out%20two.wav"));
    EXPECT_EQ(contents(dir / "out two.wav"), expected);
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"out two.wav", "out.wav"}));
}

TEST(Write, FailuresLeaveNoFile) {
    TempDir dir;
    tl::Loop loop = smallLoop();
    fs::create_directory(dir.path / "folder");
    const std::string cases[] = {
        dir / "folder",               // the target is a folder: the rename fails
        dir / "missing/out.wav",      // no such folder
        "http://example.com/out.wav", // not a local file
        "",
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(tl::writeURL(loop, 1, 1, c)) << c;
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"folder"}) << c;
        EXPECT_TRUE(fs::is_empty(dir.path / "folder")) << c;
    }
}

TEST(Write, ReadOnlyFolderIsRefused) {
    TempDir dir;
    tl::Loop loop = smallLoop();
    fs::create_directory(dir.path / "folder");
    fs::permissions(dir.path / "folder", fs::perms::owner_read | fs::perms::owner_exec);
    // Permissions do not bind the superuser.
    if (access((dir / "folder").c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with write access to everything";
    EXPECT_FALSE(tl::writeURL(loop, 1, 1, dir / "folder/out.wav"));
    EXPECT_TRUE(fs::is_empty(dir.path / "folder"));
}

// FNV-1a, 64 bits.
uint64_t fnv(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x100000001B3ull;
    return h;
}

TEST(Write, DefaultLoopEncodesToAPinnedFile) {
    tl::LoopRef loop = tl::render(tl::Patch{}, tl::demo(), 1, nullptr);
    ASSERT_NE(loop, nullptr);
    std::vector<uint8_t> bytes = tl::wave(*loop, 1.0, 0.78);
    ASSERT_EQ(bytes.size(), 44u + 6u * 377705u);
    EXPECT_EQ(fnv(bytes), 0x9276C84DCA0C36AAull) << std::hex << fnv(bytes);
}

} // namespace
