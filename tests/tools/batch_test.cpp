// tesk batch as a program: what it plans, names, makes, keeps, reports and
// leaves behind when stopped.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "audiofile/fixture.hpp"
#include "tools/run.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Outcome;
using fixture::read;
using fixture::TempDir;
using fixture::tesk;

// The cheapest loop: one bar at 300 BPM, 38,400 frames.
const std::vector<std::string> kShort = {"--bars", "1", "--tempo", "300"};
// One bar of four beats at 300 BPM lasts 0.8 s, which is 38,400 frames at 48 kHz. Each frame is
// two 24-bit samples, 6 bytes, after a 44-byte WAV header: 230,444 bytes in all.
constexpr size_t kShortBytes = 44 + 6 * 38400;

// Takes `args` by value, so a shared list such as kShort stays as it is and calls can be nested;
// `more` always goes last.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// getline drops the newline and yields nothing after a final one, so the size is the count of
// printed lines, which the tests compare with files plus a header or summary.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Every file under `dir`, relative, sorted.
std::vector<std::string> tree(const fs::path& dir) {
    // Folders themselves are not listed, so an empty one does not show up in the counts. Hidden
    // files are.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
    // Directory order is unspecified, so the names are sorted by byte: '.' comes before '_', and
    // '_' before lower-case letters. The expected lists below are written in that order.
    std::sort(names.begin(), names.end());
    return names;
}

// Returns void because ASSERT_TRUE needs that. A failed write leaves only this helper; the calling
// test carries on.
void sound(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(fixture::writeSound(path.string(), fixture::kWav16, 1, 48000, 4800));
}

TEST(Batch, EveryCombinationInOrder) {
    TempDir dir;
    sound(dir.path / "in/c.wav");
    sound(dir.path / "in/a.WAV");
    sound(dir.path / "in/sub/b.wav");
    sound(dir.path / "in/.hidden.wav");
    std::ofstream(dir.path / "in/notes.txt") << "not a sound";

    // Sorted files, then demo; lists in their order, repeats once; seed innermost.
    Outcome r = tesk(dir.path, {"batch", "--dry-run", "in", "demo", "--style",
                                "rhythmic,Drone,RHYTHMIC", "--bars", "1,2", "--seed", "3-4,1,4"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines(r.out);
    // Three sources (a.WAV, c.wav, demo), two styles, two bar counts and three seeds make 36
    // lines, and the summary is one more. The hidden file, the text file and the subfolder's sound
    // are left out, and "3-4,1,4" comes to 3, 4, 1.
    ASSERT_EQ(got.size(), 3u * 2 * 2 * 3 + 1) << r.out;
    EXPECT_EQ(got[0], "make ./a-Rhythmic-1b-122bpm-000003.wav (in/a.WAV, Rhythmic, 1 bar, 122 BPM, "
                      "seed 3)");
    // A line's place is source * 12 + style * 6 + bars * 3 + seed. So 1 and 2 change the seed, 3
    // the bars, 6 the style, 12 the source, and 24 is the first line of demo.
    EXPECT_EQ(got[1].substr(0, 35), "make ./a-Rhythmic-1b-122bpm-000004.");
    EXPECT_EQ(got[2].substr(0, 35), "make ./a-Rhythmic-1b-122bpm-000001.");
    EXPECT_EQ(got[3].substr(0, 35), "make ./a-Rhythmic-2b-122bpm-000003.");
    EXPECT_EQ(got[6].substr(0, 32), "make ./a-Drone-1b-122bpm-000003.");
    EXPECT_EQ(got[12].substr(0, 35), "make ./c-Rhythmic-1b-122bpm-000003.");
    EXPECT_EQ(got[24].substr(0, 38), "make ./demo-Rhythmic-1b-122bpm-000003.");
    EXPECT_EQ(got.back(),
              "Would make 36 of 36 files, keep 0 that exist and skip 0 the index lists");
    // The five are a.WAV, c.wav, sub/b.wav, .hidden.wav and notes.txt, all put there by the test.
    EXPECT_EQ(tree(dir.path / "in").size(), 5u) << "a dry run writes nothing";
    EXPECT_FALSE(fs::exists(dir.path / "index.csv"));

    // --recursive takes the subfolder's file; "all" is the four styles.
    r = tesk(dir.path, {"batch", "--dry-run", "-r", "in", "--style=all"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three files from the folder times four styles, and the summary. demo is not added once a
    // source is named.
    EXPECT_EQ(lines(r.out).size(), 3u * 4 + 1);
    EXPECT_NE(r.out.find("(in/sub/b.wav, Glitch"), std::string::npos) << r.out;

    // Presets outside the styles, repeats once; a preset's own bars, tempo and
    // seed where none is given, the style given over its own.
    r = tesk(dir.path, {"batch", "--dry-run", "--preset", "dub-steps,Low Orbit,DUB-STEPS",
                        "--style", "glitch,drone", "--bars", "1,2"});
    ASSERT_EQ(r.status, 0) << r.err;
    got = lines(r.out);
    // Two presets, two styles and two bar counts make eight files. "DUB-STEPS" is the first preset
    // again, and "Low Orbit" shows that a preset can be given by its name as well as its key.
    ASSERT_EQ(got.size(), 2u * 2 * 2 + 1) << r.out;
    EXPECT_EQ(got[0], "make ./demo-dub-steps-Glitch-1b-118bpm-662607.wav (demo, Dub Steps, "
                      "Glitch, 1 bar, 118 BPM, seed 662607)");
    EXPECT_EQ(got[1].substr(0, 41), "make ./demo-dub-steps-Glitch-2b-118bpm-66");
    EXPECT_EQ(got[2].substr(0, 40), "make ./demo-dub-steps-Drone-1b-118bpm-66");
    EXPECT_EQ(got[4].substr(0, 37), "make ./demo-low-orbit-Glitch-1b-66bpm");
    r = tesk(dir.path, {"batch", "--dry-run", "in", "--preset=ALL", "--seed", "1,2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two sources, 24 factory presets and two seeds make 96 lines, plus the summary. A change in
    // the number of factory presets has to be matched here.
    EXPECT_EQ(lines(r.out).size(), 2u * 24 * 2 + 1);
}

TEST(Batch, HelpNamesEveryOption) {
    TempDir dir;
    Outcome r = tesk(dir.path, {"batch", "--help"});
    ASSERT_EQ(r.status, 0);
    // Each entry must appear exactly as written, spaces included, so a line break or realignment
    // inside one of these phrases in the help text fails the test.
    for (const char* word :
         {"tesk batch [options] [SOURCE...]", "--recursive", "--style LIST", "--bars LIST",
          "--tempo LIST", "--seed LIST", "--preset LIST", "-o TEMPLATE",
          "{source} {preset} {style} {bars}", "{tempo} {seed} {index}", "tesk presets", "{index}",
          "--format wav|flac", "--index csv|json", "--replace", "--resume", "--dry-run", "--jobs N",
          "130 when stopped"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST(Batch, RefusesWhatCannotBeMade) {
    // Each case pairs arguments with a piece of the message they must give. Some are wrong only in
    // combination: 999,999 seeds in four styles pass the file limit, "1,0" orders two bars but not
    // four, and "{style}" with two seeds gives one name twice.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--seed", "5-3"}, "ranges go upwards"},
        {{"--seed", "1,0"}, "from 1 to 999999, not '0'"},
        {{"--seed", "1-1000000"}, "not '1000000'"},
        {{"--seed", "1-999999", "--style", "all"}, "at most 100000 files"},
        {{"--style", "all,Ambient"}, "Atmospheric, Rhythmic, Glitch or Drone"},
        {{"--preset", "dub-steps,nope"}, "factory preset (see tesk presets), not 'nope'"},
        {{"--preset", "all,dub-steps"}, "not 'all'"},
        {{"--preset", "dub-steps,low-orbit", "-o", "{seed}", "--seed", "1"}, "the one name"},
        {{"--bars", "1,3"}, "1, 2, 4, 8 or 16, not '3'"},
        {{"--tempo", "90,30"}, "from 40 to 300"},
        {{"--bars", "2,4", "--order", "1,0"}, "--order needs 4"},
        {{"--format", "mp3"}, "wav or flac"},
        {{"--index", "xml"}, "csv or json"},
        {{"--jobs", "0"}, "--jobs must be"},
        {{"--dry-run=yes"}, "takes no value"},
        {{"--loud", "1"}, "unknown option '--loud'"},
        {{"-o", "{seed}-{nope}"}, "unknown field '{nope}'"},
        {{"-o", "{seed}.wav", "--format", "flac"}, "ending in .wav but --format is flac"},
        {{"-o", "{seed"}, "without its '}'"},
        {{"-o", "pack/{seed}/../x"}, "inside the pack's folder"},
        {{"-o", "{style}", "--seed", "1,2"}, "the one name 'Atmospheric.wav'"},
        {{"-o", "pack/{source}", "Kick.wav", "kick.wav"}, "the one name"},
        {{"empty"}, "holds no WAV, AIFF, FLAC or Ogg files"},
    };
    // A fresh folder for each case, so that a file written by one cannot hide in the count of the
    // next.
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directory(dir.path / "empty");
        // These two names differ only in case, which the template case needs: they must be refused
        // as one name. The test itself therefore has to run on a file system that tells case
        // apart.
        sound(dir.path / "Kick.wav");
        sound(dir.path / "kick.wav");
        Outcome r = tesk(dir.path, with({"batch"}, c.args));
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        // Status 2 is for a request refused before any work. Failures during the work give 1, as
        // ABadSourceAmongGoodOnes expects.
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        // One newline means the whole refusal is a single line, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << ": " << r.err;
        // Only the two kicks are left: tree() passes over the empty folder, and neither an index
        // nor a sound may have been written.
        EXPECT_EQ(tree(dir.path).size(), 2u) << shown;
    }
}

TEST(Batch, NamesEveryFileApartAndAsFileSystemsAllow) {
    TempDir dir;
    sound(dir.path / "x/kick.wav");
    sound(dir.path / "y/kick.wav");
    // Nine characters of this name become '_' in the output, one for one: the colon, question
    // mark, both quotes, both angle brackets, bar, asterisk and backslash.
    sound(dir.path / "a:b?\"c\"<d>|e*f\\g.wav");
    // The leading dot also becomes '_', so the result is not a hidden file.
    sound(dir.path / ".dot.wav");
    // Longer than the 255 bytes a file name may have, so the template below has to be cut.
    std::string longName(300, 'L');
    Outcome r = tesk(dir.path, with({"batch", "x", "y", "a:b?\"c\"<d>|e*f\\g.wav", ".dot.wav"},
                                    with(kShort, {"--seed", "7"})));
    ASSERT_EQ(r.status, 0) << r.err;
    // The two kicks get their index; the refused characters become '_'.
    EXPECT_EQ(tree(dir.path),
              (std::vector<std::string>{
                  ".dot.wav", "_dot-Atmospheric-1b-300bpm-000007.wav", "a:b?\"c\"<d>|e*f\\g.wav",
                  "a_b__c__d__e_f_g-Atmospheric-1b-300bpm-000007.wav", "index.csv",
                  "kick-Atmospheric-1b-300bpm-000007-1.wav",
                  "kick-Atmospheric-1b-300bpm-000007-2.wav", "x/kick.wav", "y/kick.wav"}));
    // The index reads back with those names in it, quotes and all.
    Outcome again = tesk(dir.path, with({"batch", "--dry-run", "--resume", "x", "y",
                                         "a:b?\"c\"<d>|e*f\\g.wav", ".dot.wav", "--seed", "7"},
                                        kShort));
    ASSERT_EQ(again.status, 0) << again.err;
    // All four are skipped only if the names and sources read from the CSV equal the ones planned
    // now, so this also checks how the quotes were escaped.
    EXPECT_NE(again.out.find("skip 4 the index lists"), std::string::npos) << again.out;

    // Folders from the template, a component cut to 255 bytes, the extension
    // given once; the index in the template's fixed folder.
    const auto args = with({"batch", "demo", "-o", "pack/{style}/" + longName + "-{seed}.wav"},
                           with(kShort, {"--style", "glitch"}));
    r = tesk(dir.path, with(args, {"--seed", "1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // 251 letters and ".wav" are 255 bytes. The cut takes the "-000001" away and keeps the
    // extension. The index lies in pack, the part of the template before the first field.
    EXPECT_EQ(
        tree(dir.path / "pack"),
        (std::vector<std::string>{"Glitch/" + longName.substr(0, 251) + ".wav", "index.csv"}));
    // {preset}: the preset's key, "none" without one.
    r = tesk(dir.path,
             with({"batch", "--dry-run", "-o", "p/{preset}", "--preset", "Dub Steps"}, kShort));
    EXPECT_NE(r.out.find("make p/dub-steps.wav (demo, Dub Steps,"), std::string::npos) << r.out;
    r = tesk(dir.path, with({"batch", "--dry-run", "-o", "p/{preset}-{seed}"}, kShort));
    EXPECT_NE(r.out.find("make p/none-271828.wav (demo, Atmospheric,"), std::string::npos) << r.out;
    // Two seeds: one name once cut.
    r = tesk(dir.path, with(args, {"--seed", "1,2"}));
    // With the seed cut off, both files would be called 251 letters and ".wav", so the check for
    // equal names has to come after the cut.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the one name"), std::string::npos) << r.err;
}

TEST(Batch, KeepsReplacesAndResumes) {
    TempDir dir;
    const auto args = with({"batch", "-o", "pack/{seed}", "--seed", "1,2"}, kShort);
    Outcome r = tesk(dir.path, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Made 2 of 2 files"), std::string::npos) << r.out;
    EXPECT_EQ(tree(dir.path / "pack"),
              (std::vector<std::string>{"000001.wav", "000002.wav", "index.csv"}));
    EXPECT_EQ(fs::file_size(dir.path / "pack/000001.wav"), kShortBytes);
    std::vector<std::string> index = lines(read(dir.path / "pack/index.csv"));
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0], "file,source,preset,style,bars,tempo,seed,dials,bar_seeds,order,mix,level,"
                        "format,frames,seconds,peak_dbfs,loudness_lufs");
    // The two commas after demo enclose the empty preset field.
    EXPECT_EQ(index[1].substr(0, 49), "000001.wav,demo,,Atmospheric,1,300,1,0.56 0.68 0.");
    // In column order: bar seed 0, order 0, mix 1, level 0.78, the format, 38,400 frames and 0.8
    // s. The closing minus belongs to the peak, which must lie below 0 dBFS.
    EXPECT_NE(index[1].find(",0,0,1,0.78,wav,38400,0.800000,-"), std::string::npos) << index[1];

    // The same settings give the same bytes, so contents cannot show whether a file was made
    // again. The inode can: it stays while the file is left alone. A missing file gives 0, as `st`
    // starts zeroed.
    auto inode = [&](const char* name) {
        struct stat st {};
        stat((dir.path / "pack" / name).c_str(), &st);
        return st.st_ino;
    };
    const ino_t first = inode("000001.wav");
    r = tesk(dir.path, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Made 0 of 2 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Kept 2 that exist"), std::string::npos) << r.out;
    EXPECT_EQ(inode("000001.wav"), first);
    EXPECT_EQ(lines(read(dir.path / "pack/index.csv")), index) << "kept files keep their rows";

    r = tesk(dir.path, with(args, {"--replace"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Made 2 of 2 files"), std::string::npos) << r.out;
    const ino_t second = inode("000001.wav");
    // Writing into the existing file would have kept its inode; a new one means that a new file
    // took over the name.
    EXPECT_NE(second, first);

    // --resume leaves out what the index lists and is there, even with --replace.
    fs::remove(dir.path / "pack/000002.wav");
    // The first file is listed and there, so it is skipped; the second is listed but was just
    // removed, so it is made. What is listed comes from index.csv here, although this run writes
    // index.json, which does not exist yet.
    r = tesk(dir.path, with(args, {"--replace", "--resume", "--index", "json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Made 1 of 2 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Skipped 1 the index lists"), std::string::npos) << r.out;
    EXPECT_EQ(inode("000001.wav"), second);
    EXPECT_EQ(lines(read(dir.path / "pack/index.csv")).size(), 3u);
    const std::string json = read(dir.path / "pack/index.json");
    // rfind from position 0 tests only the start of the text. The missing preset is null here,
    // where the CSV leaves the field empty.
    EXPECT_EQ(json.rfind("[\n  {\"file\": \"000001.wav\", \"source\": \"demo\", \"preset\": "
                         "null, \"style\": "
                         "\"Atmospheric\", \"bars\": 1, \"tempo\": 300, \"seed\": 1, \"dials\": "
                         "[0.56,",
                         0),
              0u)
        << json;

    // Other settings under a listed name are not what the index lists.
    r = tesk(dir.path, with(args, {"--resume", "--replace", "--level", "0.5"}));
    // Both files are there under listed names, but their rows say level 0.78, so neither counts as
    // done.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Made 2 of 2 files"), std::string::npos) << r.out;

    // Another preset under the listed names is not what the index lists; its
    // name is in the index.
    r = tesk(dir.path, with(args, {"--resume", "--replace", "--preset", "dub-steps"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Made 2 of 2 files"), std::string::npos) << r.out;
    index = lines(read(dir.path / "pack/index.csv"));
    ASSERT_EQ(index.size(), 3u);
    // Rhythmic is the preset's own style, since these arguments name none.
    EXPECT_EQ(index[1].substr(0, 35), "000001.wav,demo,Dub Steps,Rhythmic,");
    r = tesk(dir.path, with(args, {"--resume", "--preset", "dub-steps", "--dry-run"}));
    EXPECT_NE(r.out.find("skip 2 the index lists"), std::string::npos) << r.out;

    // An index from before presets reads as one without them.
    r = tesk(dir.path, with(args, {"--replace"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string before = read(dir.path / "pack/index.csv");
    // Replaces every occurrence, searching from the start each time. `now` must not contain `was`,
    // or the loop would never end.
    auto drop = [&](const std::string& was, const std::string& now) {
        for (size_t at; (at = before.find(was)) != std::string::npos;)
            before.replace(at, was.size(), now);
    };
    // The header turns from "source,preset,style" into "source,style", and a row from
    // "demo,,Atmospheric" into "demo,Atmospheric", so columns and fields still match.
    drop(",preset,", ",");
    drop(",demo,,", ",demo,");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // tesk starts.
    std::ofstream(dir.path / "pack/index.csv") << before;
    r = tesk(dir.path, with(args, {"--resume", "--dry-run"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("skip 2 the index lists"), std::string::npos) << r.out;

    // An index.csv tesk did not write is never replaced.
    std::ofstream(dir.path / "pack/index.csv") << "my notes\n";
    r = tesk(dir.path, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is not an index tesk wrote"), std::string::npos) << r.err;
    // The refusal must come before anything is written over the notes.
    EXPECT_EQ(read(dir.path / "pack/index.csv"), "my notes\n");
}

TEST(Batch, APresetRendersAsTeskRenderRendersIt) {
    // The preset's own settings, and the options given over them.
    const std::vector<std::string> cases[] = {
        {"--preset", "tight-pulse"},
        {"--preset", "Low Orbit", "--style", "glitch", "--mix", "0.3", "--seed", "9"},
    };
    for (const auto& given : cases) {
        TempDir dir;
        // These come last, after the preset and its overrides, and keep both renders down to one
        // short bar.
        const auto settings = with(given, {"--tempo", "300", "--bars", "1"});
        Outcome r = tesk(dir.path, with({"render", "-o", "one.wav"}, settings));
        ASSERT_EQ(r.status, 0) << r.err;
        r = tesk(dir.path, with({"batch", "-o", "pack/x"}, settings));
        ASSERT_EQ(r.status, 0) << r.err;
        // Checked first because two equally short or empty files would pass the comparison below.
        EXPECT_EQ(fs::file_size(dir.path / "one.wav"), kShortBytes) << given[1];
        // Compared inside EXPECT_TRUE so that a difference does not print two whole sound files.
        EXPECT_TRUE(read(dir.path / "one.wav") == read(dir.path / "pack/x.wav")) << given[1];
    }
}

TEST(Batch, APackInItsSourceFolderTakesNoneOfItsOwnFiles) {
    TempDir dir;
    sound(dir.path / "in/a.wav");
    const auto args = with({"batch", "in", "-o", "in/{source}-{seed}", "--seed", "1"}, kShort);
    ASSERT_EQ(tesk(dir.path, args).status, 0);
    Outcome r = tesk(dir.path, with(args, {"--dry-run"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // One line for a.wav and the summary. Had the first run's a-000001.wav been taken as a source,
    // there would be a third line.
    EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
    EXPECT_NE(r.out.find("keep in/a-000001.wav (in/a.wav,"), std::string::npos) << r.out;
}

TEST(Batch, ABadSourceAmongGoodOnes) {
    TempDir dir;
    sound(dir.path / "in/a.wav");
    std::ofstream(dir.path / "in/b.wav") << "not a sound";
    sound(dir.path / "in/c.wav");
    Outcome r = tesk(dir.path, with({"batch", "in", "-o", "{source}/{seed}", "--seed", "1,2"},
                                    with(kShort, {"--format", "flac"})));
    // Some files failed while others were made: status 1, not the 2 of a refused request.
    EXPECT_EQ(r.status, 1);
    size_t problems = 0;
    for (const auto& line : lines(r.err))
        problems += line.rfind("tesk: ", 0) == 0;
    // b.wav is wanted for two seeds and so counts as two failures below, but its message is given
    // once.
    EXPECT_EQ(problems, 1u) << "one line for b.wav: " << r.err;
    EXPECT_NE(r.err.find("tesk: 'in/b.wav': "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Made 4 of 6 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Failed: 2"), std::string::npos) << r.out;
    const auto made = tree(dir.path);
    for (const char* f : {"a/000001.flac", "a/000002.flac", "c/000001.flac", "c/000002.flac"})
        EXPECT_NE(std::find(made.begin(), made.end(), f), made.end()) << f;
    // The header and the four files made; failed ones get no row.
    EXPECT_EQ(lines(read(dir.path / "index.csv")).size(), 5u);

    // The FLAC holds the WAV's samples.
    r = tesk(dir.path, with({"batch", "in/a.wav", "-o", "{source}/{seed}", "--seed", "1"}, kShort));
    ASSERT_EQ(r.status, 0) << r.err;
    // Reads a whole file as ints, both channels interleaved. EXPECT is used because ASSERT cannot
    // leave a lambda that returns a value. If the file does not open, `info` stays zero and the
    // result is empty.
    auto samples = [&](const char* name) {
        SF_INFO info{};
        SNDFILE* f = sf_open((dir.path / name).c_str(), SFM_READ, &info);
        EXPECT_TRUE(f) << name;
        std::vector<int> s(size_t(info.frames) * 2);
        if (f) sf_readf_int(f, s.data(), info.frames), sf_close(f);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24) << name;
        return s;
    };
    const auto flac = samples("a/000001.flac");
    EXPECT_EQ(flac.size(), 2u * 38400);
    EXPECT_TRUE(flac == samples("a/000001.wav"));

    // A file that cannot be written is reported and the rest go on.
    std::ofstream(dir.path / "a/x") << "a file where a folder must go";
    r = tesk(
        dir.path,
        with({"batch", "in/a.wav", "in/c.wav", "-o", "{source}/x/{seed}", "--seed", "1"}, kShort));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("could not write"), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(dir.path / "c/x/000001.wav"), kShortBytes);
}

// Runs tesk batch in `dir` with standard error on a pipe or a terminal of
// its own; `stopAfter`: the bytes of standard error after which it gets
// SIGINT, `interrupts` times.
struct Spawned {
    // Stays -1 when the program did not exit by itself, which is how the tests recognise an end by
    // signal.
    int status = -1;
    std::string err;
};

Spawned spawn(const fs::path& dir, const std::vector<std::string>& args, bool terminal,
              const std::string& stopAfter = "", int interrupts = 1) {
    // argv points into these strings, so the vector must stay unchanged and alive until execv has
    // copied them.
    std::vector<std::string> all = with({TESK_BIN, "batch"}, args);
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fd = -1;
    pid_t pid = -1;
    if (terminal) {
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 24;
        // On a terminal the child's standard output goes there too, so `err` then holds the
        // summary as well. With a pipe, standard output goes to /dev/null.
        pid = forkpty(&fd, nullptr, nullptr, &size);
    } else {
        int p[2];
        if (pipe(p) != 0) return {};
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 2);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        }
        // The parent's copy of the write end has to go, or the read loop would never see the end
        // of the stream.
        close(p[1]);
        fd = p[0];
    }
    if (pid == 0) {
        // The folder is changed in the child alone; the test program keeps its own.
        if (chdir(dir.c_str()) == 0) execv(TESK_BIN, argv.data());
        // _exit ends the failed child without running the exit handlers and buffer flushes it
        // inherited from the test program.
        _exit(127);
    }
    Spawned run;
    int sent = 0;
    char buffer[4096];
    for (;;) {
        // Reads to the end before waiting: a child blocked on a full pipe would never exit, and
        // waitpid would never return.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break; // EOF, or EIO once a terminal's last writer is gone
        run.err.append(buffer, size_t(n));
        // Reading goes on after the last signal has been sent, so `err` also gets what the program
        // says while it stops.
        if (stopAfter.empty() || sent >= interrupts) continue;
        // Each further Ctrl+C once the one before has been taken: two sent at
        // once may reach the program as one.
        const bool next = sent == 0 ? run.err.find(stopAfter) != std::string::npos
                                    : run.err.find("stopping after") != std::string::npos;
        if (next) {
            kill(pid, SIGINT);
            ++sent;
        }
    }
    close(fd);
    int raw = 0;
    waitpid(pid, &raw, 0);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

TEST(Batch, ProgressOnAPipeIsPlainLines) {
    TempDir dir;
    Spawned r = spawn(dir.path, with({"--seed", "1-3", "--jobs", "2"}, kShort), false);
    ASSERT_EQ(r.status, 0) << r.err;
    // No carriage return and no escape, which the live line of a terminal is made of.
    EXPECT_EQ(std::count_if(r.err.begin(), r.err.end(),
                            [](char c) { return (unsigned char)c < 0x20 && c != '\n'; }),
              0)
        << r.err;
    const auto got = lines(r.err);
    ASSERT_EQ(got.size(), 3u) << r.err;
    std::set<std::string> files;
    for (size_t i = 0; i < got.size(); ++i) {
        // Two jobs may finish in any order, so only the running count is tied to the line. The
        // last digit of the seed is left open.
        const std::string head = std::to_string(i + 1) + "/3 made demo-Atmospheric-1b-300bpm-00000";
        EXPECT_EQ(got[i].substr(0, head.size()), head);
        // Cut past the count, so that two lines about one file would be equal and the set would
        // come out smaller than three.
        files.insert(got[i].substr(7));
    }
    EXPECT_EQ(files.size(), 3u);
}

TEST(Batch, ProgressOnATerminalIsOneLiveLine) {
    TempDir dir;
    // The line is drawn when the first file is done, whatever the speed.
    Spawned r = spawn(dir.path, with({"--seed", "1-8", "--jobs", "1"}, kShort), true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\r\033[K"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" renders/s "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" left  demo-Atmospheric-1b-300bpm-"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("made demo"), std::string::npos) << "no line a file: " << r.err;
    // The live line is taken away before the summary, which is all the lines there are.
    const size_t summary = r.err.find("Made 8 of 8 files");
    ASSERT_NE(summary, std::string::npos) << r.err;
    // The erase sequence is four bytes: carriage return, escape, '[' and 'K'. It must end just
    // where the summary begins.
    EXPECT_EQ(r.err.rfind("\r\033[K", summary), summary - 4);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    const std::string live = r.err.substr(0, summary);
    EXPECT_EQ(live.find('\n'), std::string::npos) << live;
    // Each redraw runs from one erase to the next carriage return, or to the end of `live`.
    // Without the four bytes of the erase it must stay under 99 bytes, so it does not wrap on the
    // 100 columns that spawn() sets.
    for (size_t at = 0; (at = live.find("\r\033[K", at)) != std::string::npos; at += 4)
        EXPECT_LT(std::min(live.find('\r', at + 1), live.size()) - at, 4u + 99)
            << "within the terminal's width";
}

TEST(Batch, CtrlCStopsAfterTheRendersUnderWay) {
    TempDir dir;
    // No kShort here: the longer default loops leave plenty of the 300 undone when the signal
    // arrives.
    const std::vector<std::string> args = {"--seed", "1-300", "--jobs", "2", "-o", "pack/{seed}"};
    Spawned r = spawn(dir.path, args, false, "1/300 made");
    // 130 is 128 plus the number of SIGINT, 2, returned by an ordinary exit. Had the signal itself
    // ended the program, spawn() would give -1.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("tesk: stopping after the renders under way"), std::string::npos) << r.err;
    // Every file there is whole, and the index lists each of them.
    const auto made = tree(dir.path / "pack");
    ASSERT_GE(made.size(), 2u);
    // A loose upper bound, so that a few more files finished before the signal is handled do not
    // matter, while a run that ignored it would fail.
    EXPECT_LT(made.size(), 60u);
    for (const auto& f : made)
        if (f != "index.csv") {
            // 377,705 frames are four bars at 122 BPM: 16 beats of 60/122 s at 48 kHz. A file cut
            // short would be smaller.
            EXPECT_EQ(fs::file_size(dir.path / "pack" / f), 44u + 6 * 377705) << f;
        }
    // The header line stands against index.csv itself in `made`, so the two counts are equal when
    // each sound has its row.
    EXPECT_EQ(lines(read(dir.path / "pack/index.csv")).size(), made.size());

    Outcome dry = tesk(dir.path, with({"batch", "--resume", "--dry-run"}, args));
    ASSERT_EQ(dry.status, 0) << dry.err;
    // One is taken off for index.csv. With five sounds finished, `made` has six names and 295
    // files are still to be made.
    EXPECT_NE(dry.out.find("Would make " + std::to_string(300 - (made.size() - 1)) + " of 300"),
              std::string::npos)
        << dry.out;
}

TEST(Batch, ASecondCtrlCEndsAtOnceAndLeavesNoTemporaryFile) {
    TempDir dir;
    Spawned r = spawn(dir.path, {"--seed", "1-300", "--jobs", "2", "-o", "pack/{seed}"}, false,
                      "1/300 made", 2);
    // spawn() sends the second signal only after the "stopping after" message, so this one reaches
    // a program that is already winding down.
    EXPECT_EQ(r.status, -1) << "ended by the signal: " << r.err;
    // The index may or may not have been written by then, so it is passed over. Every other name,
    // hidden ones included, must be a full-sized sound, so a half-written temporary file would
    // fail here.
    for (const auto& f : tree(dir.path / "pack"))
        if (f != "index.csv") {
            EXPECT_EQ(fs::file_size(dir.path / "pack" / f), 44u + 6 * 377705) << f;
        }
}

} // namespace
