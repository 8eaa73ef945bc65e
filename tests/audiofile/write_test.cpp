#include "audiofile/write.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <iterator>

#include "audiofile/fixture.hpp"
#include "audiofile/replace.hpp"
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

// A loop long enough to be written in several pieces gives the same bytes.
TEST(Write, LongLoopsAreWrittenInPiecesWithTheSameBytes) {
    TempDir dir;
    tl::Loop loop = smallLoop();
    for (int i = 0; i < 1'200'000; ++i)
        loop.frames.push_back({0.3f * std::sin(0.001f * float(i)), 0.2f});
    const std::vector<uint8_t> bytes = tl::wave(loop, 0.7, 0.5);
    ASSERT_TRUE(tl::writeURL(loop, 0.7, 0.5, dir / "long.wav"));
    EXPECT_TRUE(contents(dir / "long.wav") == std::string(bytes.begin(), bytes.end()));
}

// A writer of pieces that gives up, or throws, leaves the target as it was.
TEST(Replace, AbandonedPiecesLeaveTheTargetAsItWas) {
    TempDir dir;
    const std::string target = dir / "out.wav";
    std::ofstream(target) << "old";
    const uint8_t piece[] = {1, 2, 3};
    const tl::Pieces fills[] = {
        [&](const tl::PieceWriter& put) { return put(piece, 3) && false; },
        [&](const tl::PieceWriter& put) -> bool {
            put(piece, 3);
            throw std::bad_alloc();
        },
    };
    for (const auto& fill : fills) {
        EXPECT_FALSE(tl::writeFile(target, fill));
        EXPECT_EQ(contents(target), "old");
        EXPECT_EQ(listing(dir.path), std::vector<std::string>{"out.wav"});
    }
    ASSERT_TRUE(tl::writeFile(
        target, [&](const tl::PieceWriter& put) { return put(piece, 1) && put(piece + 1, 2); }));
    EXPECT_EQ(contents(target), "\x01\x02\x03");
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

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

TEST(Replace, KeepsThePermissionBitsOfTheFileItReplaces) {
    TempDir dir;
    const std::string target = dir / "state.xtl";
    const uint8_t bytes[] = {1, 2, 3};
    for (mode_t mode : {0600, 0640, 0755, 0444}) {
        std::ofstream(target) << "old";
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(tl::writeFile(target, bytes, sizeof bytes));
        EXPECT_EQ(modeOf(target), mode) << std::oct << mode;
        EXPECT_EQ(contents(target), std::string("\1\2\3"));
        fs::remove(target);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(tl::writeFile(target, bytes, sizeof bytes)); // a new file: the umask applies
    EXPECT_EQ(modeOf(target), 0666 & ~mask);
}

TEST(Replace, FailuresNameTheSystemsReason) {
    TempDir dir;
    fs::create_directory(dir.path / "folder");
    fs::create_directory(dir.path / "locked");
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = access((dir / "locked").c_str(), W_OK) == 0;
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {dir / "folder", "A folder is there"},
        {dir / "missing/out.wav", "No such file or directory"},
        {dir / "locked/out.wav", root ? nullptr : "Permission denied"},
    };
    const uint8_t bytes[] = {1};
    for (const auto& c : cases) {
        if (!c.why) continue; // permissions do not bind the superuser
        EXPECT_EQ(tl::writeFile(c.path, bytes, sizeof bytes).why, c.why) << c.path;
    }
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"folder", "locked"}));
    EXPECT_TRUE(fs::is_empty(dir.path / "folder"));
}

// Writers killed at every moment of a large write leave the target whole
// (old or new) and nothing beside it once the next write is done.
TEST(Replace, WritersKilledMidwayLeaveOnlyTheTarget) {
    TempDir dir;
    const std::string target = dir / "state.xtl";
    std::vector<uint8_t> big(11'500'000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7 + i / 4096);
    const std::string expected(big.begin(), big.end());
    ASSERT_TRUE(tl::writeFile(target, big.data(), big.size()));
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            for (bool told = false;; told = true) {
                if (!told && ::write(ready[1], "x", 1) != 1) _exit(1);
                tl::writeFile(target, big.data(), big.size());
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::usleep(useconds_t(1000 + round * 1700)); // somewhere in the first few writes
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
        ASSERT_EQ(contents(target), expected) << "round " << round;
    }
    ASSERT_TRUE(tl::writeFile(target, big.data(), big.size()));
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{"state.xtl"});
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
