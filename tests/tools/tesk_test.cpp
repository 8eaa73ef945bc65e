// Runs the built tesk program and checks what it prints, writes and returns.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "audiofile/fixture.hpp"
#include "engine/maths.hpp"
#include "tools/run.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Outcome;
using fixture::read;
using fixture::TempDir;
using fixture::tesk;

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(Tesk, RendersASmallLoop) {
    TempDir dir;
    Outcome r = tesk(dir.path, {"render", "--bars", "1", "--tempo=300", "--style", "rhythmic",
                                "--dial", "pan spread=0.25", "--dial", "GRAIN-SIZE=0.5", "--order",
                                "0", "--bar-seeds", "12", "-o", "small.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // One bar of four beats at 300 BPM: 38,400 frames.
    EXPECT_EQ(fs::file_size(dir.path / "small.wav"), 44u + 6u * 38400u);
    EXPECT_NE(r.out.find((dir.path / "small.wav").string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 bar, 0.800 s, 38400 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Render took"), std::string::npos) << r.out;
}

TEST(Tesk, DefaultNameInTheCurrentFolderNeverReplacesAFile) {
    TempDir dir;
    const std::vector<std::string> args = {"render", "--bars",  "1",       "--tempo", "300",
                                           "--seed", "7",       "--style", "Drone",   "--mix",
                                           "0.5",    "--level", "1"};
    Outcome r = tesk(dir.path, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string first = "MIRL TESK 1.0-Drone-1b-300.00bpm-000007.wav";
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{first});
    const std::string kept = read(dir / first);
    // Other dials, bar seeds or source give the same name: the next free one is taken,
    // whatever holds the name (a link to nowhere included).
    const fs::path taken = dir / "MIRL TESK 1.0-Drone-1b-300.00bpm-000007 (3).wav";
#ifdef _WIN32
    std::ofstream(taken) << "taken"; // Wine makes no symbolic links
#else
    fs::create_symlink("nowhere", taken);
#endif
    auto more = args;
    more.insert(more.end(), {"--dial", "density=0.1", "--bar-seeds", "5"});
    for (const char* expected : {"(2)", "(4)"}) {
        r = tesk(dir.path, more);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string name =
            "MIRL TESK 1.0-Drone-1b-300.00bpm-000007 " + std::string(expected) + ".wav";
        EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
    }
    EXPECT_EQ(read(dir / first), kept);
    EXPECT_EQ(listing(dir.path).size(), 4u);
    // -o replaces as asked.
    r = tesk(dir.path, {"render", "--bars", "1", "--tempo", "300", "-o", first});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read(dir / first), kept);
    EXPECT_EQ(listing(dir.path).size(), 4u);
}

TEST(Tesk, Version) {
    TempDir dir;
    Outcome r = tesk(dir.path, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tesk (MIRL TESK) 1.0\n");
}

TEST(Tesk, InfoDescribesAnImport) {
    TempDir dir;
    // A colon in the first component is no URL scheme (Windows has no colons
    // in names: a name beyond the Basic Latin letters there).
#ifdef _WIN32
    const std::string name = "take \xC3\xA9 1.wav";
#else
    const std::string name = "take:1.wav";
#endif
    ASSERT_TRUE(fixture::writeSound(dir / name, fixture::kWav16, 1, 44100, 44100));
    Outcome r = tesk(dir.path, {"info", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("name: " + name + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames: 48000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("seconds: 1.000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("truncated: no\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hits: "), std::string::npos) << r.out;
    // Hits are explained on their line: none for the dense demo, some for clicks.
    r = tesk(dir.path, {"info", "demo"});
    EXPECT_NE(r.out.find("hits: 0 (loud almost throughout: grains are placed freely)\n"),
              std::string::npos)
        << r.out;
    ASSERT_TRUE(fixture::writeSound(dir / "clicks.wav", fixture::kWavFloat, 1, 48000, 96000,
                                    [](long i, int) { return i % 6000 ? 0.0f : 0.9f; }));
    r = tesk(dir.path, {"info", "clicks.wav"});
    EXPECT_NE(r.out.find("hits: 16 (5 ms windows above 0.8 % of the peak: grains start on them)\n"),
              std::string::npos)
        << r.out;
}

// A 44.1 kHz import goes through decoding, resampling, preparation, the
// render and the file's dither: the file's bytes are pinned (FNV-1a 64), the
// same on every processor. The source is made with the engine's own sine.
constexpr uint64_t kResampledImport = 0xc1e7e7a4bbd9c071ull;

TEST(Tesk, ResampledImportIsPinned) {
    TempDir dir;
    const fixture::Signal plucks = [](long i, int c) {
        const long at = i % 11025;
        const double decay = 1.0 - double(at) / 11025.0;
        return float(0.6 * decay * decay *
                     tl::maths::sin(0.031 * double(at) * (1 + 0.5 * double(i / 11025 % 3)) + c));
    };
    ASSERT_TRUE(fixture::writeSound(dir / "plucks.wav", fixture::kWav16, 2, 44100, 88200, plucks));
    Outcome r = tesk(dir.path, {"render", "--source", "plucks.wav", "--bars", "2", "--tempo", "133",
                                "--style", "Glitch", "--seed", "4711", "-o", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read(dir / "out.wav");
    ASSERT_EQ(bytes.size(), 44u + 6u * 173233u);
    uint64_t h = 14695981039346656037ull;
    for (unsigned char b : bytes)
        h = (h ^ b) * 1099511628211ull;
    EXPECT_EQ(h, kResampledImport) << std::hex << h;
}

TEST(Tesk, HelpNamesEveryOption) {
    TempDir dir;
    Outcome r = tesk(dir.path, {"--help"});
    ASSERT_EQ(r.status, 0);
    for (const char* word :
         {"render", "info", "--style", "--bars", "--tempo", "--seed", "--dials", "--dial",
          "--bar-seeds", "--order", "--source", "--mix", "--level", "-o", "Grain size", "Drone"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST(Tesk, BadInputIsOneLineAndNoFile) {
    const struct {
        std::vector<std::string> args;
        const char* says; // part of the message
    } cases[] = {
        {{}, "missing command"},
        {{"play"}, "unknown command 'play'"},
        {{"render", "--loud"}, "unknown option '--loud'"},
        {{"render", "--tempo"}, "--tempo needs a value"},
        {{"render", "--style", "Ambient"}, "Atmospheric, Rhythmic, Glitch or Drone"},
        {{"render", "--bars", "3"}, "1, 2, 4, 8 or 16"},
        {{"render", "--tempo", "39.99"}, "from 40 to 300"},
        {{"render", "--tempo", "120,5"}, "from 40 to 300"},
        {{"render", "--tempo", "nan"}, "from 40 to 300"},
        {{"render", "--seed", "0"}, "from 1 to 999999"},
        {{"render", "--seed", "1000000"}, "from 1 to 999999"},
        {{"render", "--dials", "0.5,0.5"}, "12 comma-separated numbers from 0 to 1"},
        {{"render", "--dials", "1,1,1,1,1,1,1,1,1,1,1,1.5"},
         "12 comma-separated numbers from 0 to 1"},
        {{"render", "--dial", "Loudness=1"}, "Density, Grain size"},
        {{"render", "--dial", "Filter=-0.1"}, "from 0 to 1"},
        {{"render", "--bar-seeds", "5,1000000"}, "from 0 to 999999"},
        {{"render", "--bar-seeds", "1,2,3,4,5"}, "--bar-seeds gives 5 seeds for 4 bars"},
        {{"render", "--bars", "1", "--bar-seeds", "1,2"}, "gives 2 seeds for 1 bar"},
        {{"render", "--order", "0,1,1,3"}, "from 0 to 3, each once"},
        {{"render", "--bars", "2", "--order", "0,1,0"}, "needs 2"},
        {{"render", "--mix", "2"}, "--mix must be a number from 0 to 1"},
        {{"render", "--level", "-1"}, "--level must be a number from 0 to 1"},
        {{"render", "--source", "missing.wav"}, "'missing.wav': no such file"},
        {{"render", "--bars", "1", "--tempo", "300", "-o", "no/such/folder.wav"},
         "could not write"},
        {{"info"}, "exactly one PATH"},
        {{"info", "http://example.com/a.wav"}, "'http://example.com/a.wav': no such file"},
#ifndef _WIN32 // where a host names a share
        {{"info", "file://example.com/a.wav"}, "'file://example.com/a.wav': not a local file"},
#endif
    };
    for (const auto& c : cases) {
        TempDir dir;
        Outcome r = tesk(dir.path, c.args);
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_NE(r.status, 0) << shown;
        EXPECT_EQ(r.out, "") << shown;
        ASSERT_FALSE(r.err.empty()) << shown;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << ": " << r.err;
        EXPECT_TRUE(listing(dir.path).empty()) << shown;
    }
}

// Paths, devices, mounts, owners and permissions as POSIX has them.
#ifndef _WIN32
// What each kind of path gets from `-o`: one bash script a case, run in an
// empty folder with $T a one-bar render (230,444 bytes) and $TESK the program;
// `check` must hold afterwards.
struct PathCase {
    const char* name;
    const char* run;
    int status;
    const char* says; // in standard error
    const char* check;
};

void expectRules(const std::vector<PathCase>& cases) {
    TempDir scripts;
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string script = scripts / "script";
        std::ofstream(script) << "set -o pipefail\nexport TESK=" << fixture::shellQuote(TESK_BIN)
                              << "\nexport T=\"$TESK render --bars 1 --tempo 300\"\n"
                              << c.run << "\n";
        Outcome r = fixture::shell(dir.path, "bash " + fixture::shellQuote(script));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        Outcome checked = fixture::shell(dir.path, "bash -c " + fixture::shellQuote(c.check));
        EXPECT_EQ(checked.status, 0) << c.check << "\n" << checked.err;
    }
}

TEST(Tesk, EveryKindOfPathGetsItsRule) {
    expectRules({
        {"fifo", "mkfifo f; timeout 20 cat f > got & $T -o f; s=$?; wait; exit $s", 0, "",
         "test -p f && test $(wc -c < got) -eq 230444"},
        {"link", "echo old > real.wav; ln -s real.wav l.wav; $T -o l.wav", 0, "",
         "test -L l.wav && test $(wc -c < real.wav) -eq 230444 && test $(ls -A | wc -l) -eq 2"},
        {"dangling", "mkdir sub; ln -s sub/new.wav d.wav; $T -o d.wav", 0, "",
         "test -L d.wav && test $(wc -c < sub/new.wav) -eq 230444"},
        {"stdout", "$T -o - | wc -c > count", 0, "Wrote standard output",
         "test $(cat count) -eq 230444"},
        {"a link to standard output", "ln -s /proc/self/fd/1 out; $T -o out | wc -c > count", 0,
         "Wrote standard output", "test $(cat count) -eq 230444"},
        {"closed pipe", "$T -o - | head -c 100 > /dev/null", 1,
         "could not write standard output (Broken pipe)\n", "test -z \"$(ls -A)\""},
        {"folder", "mkdir out.wav; $T -o out.wav", 1,
         "could not write 'out.wav' (A folder is there)\n",
         "test -d out.wav && test -z \"$(ls -A out.wav)\""},
        {"link to a folder", "mkdir f; ln -s f l; $T -o l", 1, "(A folder is there)\n",
         "test -L l && test -z \"$(ls -A f)\""},
        {"long name", "$T -o $(printf 'n%.0s' {1..300}).wav", 1, "(File name too long)\n",
         "test -z \"$(ls -A)\""},
        {"file-size limit", "ulimit -f 100; $T -o big.wav", 1, "(File too large)\n",
         "test -z \"$(ls -A)\""},
        {"events folder", "$TESK panel --events .", 1,
         "cannot read the events file '.' (A folder is there)\n", "true"},
    });
}

// Device nodes, mounts and other owners need root; mounts a namespace of their own.
TEST(Tesk, AsRootDevicesFullAndReadOnlyFileSystemsAndOtherOwners) {
    if (geteuid() != 0) GTEST_SKIP() << "mknod, mount and chown need root";
    if (std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    // Mounted on ./m in a namespace of its own; what is left there is listed in ./left.
    const std::string on = "mkdir m; unshare -m bash -c 'mount -t ";
    const std::string write = " none m && $T -o m/x.wav; s=$?; ls -A m > left; exit $s'";
    const std::string full = on + "tmpfs -o size=64k" + write;
    const std::string readOnly = on + "tmpfs -o ro" + write;
    const std::string unnamed = on + "ramfs" + write; // no unnamed temporary files there
    expectRules({
        {"character device", "mknod null c 1 3; $T -o null", 0, "", "test -c null"},
        {"block device", "mknod loop b 7 0; $T -o loop", 1, "(A block device is there)\n",
         "test -b loop"},
        {"full", full.c_str(), 1, "(No space left on device)\n", "test ! -s left"},
        {"read-only", readOnly.c_str(), 1, "(Read-only file system)\n", "test ! -s left"},
        {"ramfs", unnamed.c_str(), 0, "", "test \"$(cat left)\" = x.wav"},
        // An ordinary user may replace a file of another owner in a folder open to all.
        {"other owner",
         "chmod 777 .; echo old > o.wav; chown 1234:2345 o.wav; chmod 666 o.wav; "
         "setpriv --reuid 65534 --regid 65534 --clear-groups $T -o o.wav",
         0,
         "o.wav was written without the old file's owner 1234 and group 2345 (Operation not "
         "permitted)\n",
         "test $(stat -c %u:%g:%a o.wav) = 65534:65534:666 && test $(wc -c < o.wav) -eq 230444"},
    });
}

// Each source that cannot be read says what is wrong with it; the program makes
// its own cases in a folder beside the one it runs in.
TEST(Tesk, SourceRefusalsNameTheReason) {
    TempDir dir, files;
    fs::create_directory(files / "folder");
    std::ofstream(files / "notes.txt") << "not a sound\n";
    std::ofstream(files / "empty.wav");
    std::ofstream(files / "locked.wav") << "RIFF";
    fs::permissions(files / "locked.wav", fs::perms::none);
    const bool root = ::geteuid() == 0; // root reads it anyway
    const std::pair<std::string, std::string> cases[] = {
        {"missing.wav", "no such file"},
        {"folder", "a folder, not an audio file"},
        {"notes.txt", "not a WAV, AIFF, FLAC or Ogg file"},
        {"empty.wav", "an empty file"},
        {"locked.wav",
         root ? "not a WAV, AIFF, FLAC or Ogg file" : "cannot be read (Permission denied)"},
    };
    for (const auto& [name, reason] : cases)
        for (const char* command : {"render", "info"}) {
            const std::string path = (files.path / name).string();
            Outcome r = std::string(command) == "info"
                            ? tesk(dir.path, {"info", path})
                            : tesk(dir.path, {"render", "--source", path});
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.err, "tesk: '" + path + "': " + reason + "\n") << name;
            EXPECT_TRUE(listing(dir.path).empty()) << name;
        }
}

#endif

} // namespace
