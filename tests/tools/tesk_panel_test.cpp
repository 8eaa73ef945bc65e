// `tesk panel`: the real panel driven by a script, as tests and bug reports use it.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "audiofile/fixture.hpp"
#include "engine/engine.hpp"
#include "tools/run.hpp"

namespace {

namespace fs = std::filesystem;
using fixture::Outcome;
using fixture::TempDir;

struct Shown : Outcome {
    std::vector<std::string> lines;
    // The value of the first line that starts with `key` and ": ".
    std::string operator[](const std::string& key) const {
        for (const auto& l : lines)
            if (l.rfind(key + ": ", 0) == 0) return l.substr(key.size() + 2);
        return "(no " + key + ")";
    }
    std::vector<std::string> sink() const {
        std::vector<std::string> calls;
        for (const auto& l : lines)
            if (l.rfind("sink: ", 0) == 0) calls.push_back(l.substr(6));
        return calls;
    }
};

class TeskPanel : public ::testing::Test {
  protected:
    TempDir dir;
    std::vector<std::string> env{"HOME=" + dir.path.string(),
                                 "XDG_CONFIG_HOME=" + (dir / "config")};

    Shown panel(const std::string& events, std::vector<std::string> args = {}) {
        std::ofstream(dir / "events") << events;
        args.insert(args.begin(), {"panel", "--events", dir / "events", "--print"});
        Shown r;
        static_cast<Outcome&>(r) = fixture::tesk(dir.path, args, env);
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);)
            r.lines.push_back(l);
        return r;
    }
};

TEST_F(TeskPanel, StartsLikeThePlugIn) {
    Shown r = panel("");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r["status"], "Colours follow the source when you press GYRATE.");
    EXPECT_EQ(r["hover"], "0");
    EXPECT_EQ(r["cursor"], "arrow");
    EXPECT_EQ(r["prompt"], "none");
    EXPECT_EQ(r["patch"],
              "style=Atmospheric bars=4 tempo=122.00 seed=271828 follow=1 sectioned=1 "
              "dials=0.560000002,0.680000007,0.730000019,0.5,0.479999989,0.610000014,"
              "0.639999986,0.790000021,0.730000019,0.730000019,0.239999995,0.439999998 "
              "dialLocks=0x000 barLocks=0x0000 barSeeds=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0 "
              "order=" +
                  r["patch"].substr(r["patch"].rfind('=') + 1));
    EXPECT_EQ(r["host"], "mix=1.000 level=0.780 hostPlay=0 preview=0 undoable=0 ready=1");
    EXPECT_TRUE(r.sink().empty());

    r = panel("", {"--style", "drone", "--bars", "8", "--seed", "42", "--mix", "0.25"});
    EXPECT_EQ(r["patch"].substr(0, 54), "style=Drone bars=8 tempo=122.00 seed=000042 follow=1 s");
    EXPECT_EQ(r["host"].substr(0, 21), "mix=0.250 level=0.780");
}

TEST_F(TeskPanel, ScriptDrivesControlsAndRecordsSinkCalls) {
    Shown r = panel(R"(# a dial, the Dry/Wet slider, the trigger mode and a bar lock
move 97.5 390        # over Density
press 97.5 390
drag 97.5 370
drag 97.5 360 shift
release 97.5 360
press 430 573        # Dry/Wet track start
drag 488 573
release 488 573
press 700 34
settle
press 100 200        # lock of bar 0
release 100 200
tick 3
move 430.5 573
)");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.sink(),
              (std::vector<std::string>{"dirty", "begin 100", "edit 100 0.000000",
                                        "edit 100 0.500000", "end 100", "dirty", "begin 102",
                                        "edit 102 1.000000", "end 102", "dirty", "dirty"}));
    EXPECT_EQ(r["hover"], "11");
    EXPECT_EQ(r["cursor"], "resize-left-right");
    EXPECT_EQ(r["host"], "mix=0.500 level=0.780 hostPlay=1 preview=0 undoable=1 ready=0");
    EXPECT_NE(r["patch"].find("barLocks=0x0001"), std::string::npos) << r["patch"];
    // Every drag event measures from the press: the last one, with Shift, gives
    // 0.56 + 30 / 780 in single precision.
    EXPECT_NE(r["patch"].find("dials=0.598461568,"), std::string::npos) << r["patch"];
}

TEST_F(TeskPanel, PromptsTakeTypedTextAndKeys) {
    Shown r = panel("press 470 30\ntype 96.125\nkey Return\nsettle\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r["patch"].substr(0, 45), "style=Atmospheric bars=4 tempo=96.13 seed=271");
    EXPECT_NE(r["patch"].find("follow=0"), std::string::npos);

    r = panel("press 300 160\ntype 12.5\nkey Return\nsettle\n");
    EXPECT_EQ(r["status"], "Value outside the allowed range.");
    r = panel("press 300 160\ntype 12.5\nkey Return\nwait 3\ntick\nsettle\n");
    EXPECT_EQ(r["status"], "Colours follow the source when you press GYRATE.");
    r = panel("press 300 160\nkey End\ntype 1 # not a comment\n");
    EXPECT_EQ(r["prompt"], "seed");

    // 271828: the first two digits cut and pasted at the end.
    r = panel("press 300 160\nkey Home\nkey Shift+Right\nkey Shift+Right\nkey Ctrl+x\nkey End\n"
              "key Ctrl+v\nkey Return\nsettle\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r["patch"].substr(0, 49), "style=Atmospheric bars=4 tempo=122.00 seed=182827");
    // Any number of prefixes, read in one pass (a million took minutes when each was
    // cut off the front in turn).
    std::string prefixes;
    for (int i = 0; i < 1000000; ++i)
        prefixes += "Shift+";
    r = panel("press 300 160\nkey Home\nkey " + prefixes +
              "Right\nkey Shift+Right\nkey Ctrl+x\n"
              "key End\nkey Ctrl+v\nkey Return\nsettle\n");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_EQ(r["patch"].substr(0, 49), "style=Atmospheric bars=4 tempo=122.00 seed=182827");
    r = panel("press 300 160\nkey Ctrl+q\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("unknown key 'q'"), std::string::npos) << r.err;
}

TEST_F(TeskPanel, StandaloneHasNoSinkAndItsOwnTempoBox) {
    Shown r = panel("press 600 30\nkey Escape\npress 430 30\npress 400 573\nrelease 400 573\n",
                    {"--standalone"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r["prompt"], "none");
    EXPECT_TRUE(r.sink().empty());
    r = panel("press 600 30\n", {"--standalone"});
    EXPECT_EQ(r["prompt"], "tempo");
}

TEST_F(TeskPanel, FilesThroughDialogsAndDrops) {
    const std::string sample = dir / "a b.wav";
    ASSERT_TRUE(fixture::writeSound(sample, fixture::kWav16, 1, 48000, 48000));
    std::ofstream(dir / "notes.txt") << "text";
    Shown r = panel("drop " + (dir / "notes.txt") + "\nsettle\n");
    EXPECT_EQ(r["status"], "Choose a readable WAV or AIFF file.");
    r = panel("drop file://" + dir.path.string() + "/a%20b.wav " + (dir / "notes.txt") +
              "\nsettle\n");
    EXPECT_EQ(r["status"], "Sample loaded. Press Preview to hear your texture.");
    r = panel("press 100 90\nanswer " + sample + "\nsettle\npress 540 630\nanswer out.wav\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r["status"], "WAV saved at 48 kHz, 24-bit stereo.");
    EXPECT_TRUE(fs::exists(dir / "out.wav"));
    r = panel("press 100 90\ncancel\n");
    EXPECT_EQ(r["host"].substr(r["host"].size() - 7), "ready=1");

    // An answer is the rest of its line, '#' and all; a drop takes quoted paths.
    r = panel("press 540 630\nanswer take #2.wav\n");
    EXPECT_EQ(r["status"], "WAV saved at 48 kHz, 24-bit stereo.");
    EXPECT_TRUE(fs::exists(dir / "take #2.wav"));
    struct Drop {
        std::string words;
        const char* status;
    } drops[] = {
        {"\"" + sample + "\"", "Sample loaded. Press Preview to hear your texture."},
        {"'" + sample + "' # a comment", "Sample loaded. Press Preview to hear your texture."},
        {"\"" + (dir / "notes.txt") + "\" \"" + sample + "\"",
         "Choose a readable WAV or AIFF file."}, // the first local file is taken
        {(dir / "a\\ b.wav"), "Sample loaded. Press Preview to hear your texture."},
    };
    for (const Drop& d : drops) {
        r = panel("drop " + d.words + "\nsettle\n");
        ASSERT_EQ(r.status, 0) << d.words << ": " << r.err;
        EXPECT_EQ(r["status"], d.status) << d.words;
    }
    r = panel("drop \"" + sample + "\n");
    EXPECT_NE(r.err.find("a quote is not closed"), std::string::npos) << r.err;

    // Drag WAV: a copy in the music folder.
    r = panel("press 650 630\ndrag 660 630\nrelease 660 630\npress 650 630\nrelease 650 630\n");
    EXPECT_EQ(r["status"], "Drag this button onto an audio track to export.");
    const fs::path exports = dir.path / "Music" / "MIRL TESK 1.0 Exports";
    ASSERT_TRUE(fs::is_directory(exports));
    auto entry = *fs::directory_iterator(exports);
    const std::string name = entry.path().filename().string();
    const std::string stem = "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-271828-";
    EXPECT_EQ(name.substr(0, stem.size()), stem);
    EXPECT_EQ(name.size(), stem.size() + 8 + 4) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", stem.size()), stem.size() + 8) << name;
}

TEST_F(TeskPanel, StateOutIsWhatThePlugInSaves) {
    Shown r = panel("press 300 160\ntype 4242\nkey Return\nsettle\n",
                    {"--state-out", dir / "state.xtl", "--level", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir / "state.xtl", std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "XTL1");
    tl::Engine engine(false);
    ASSERT_TRUE(engine.restore(tl::readingFrom(bytes.data(), bytes.size())));
    std::lock_guard<std::mutex> held(engine.lock);
    EXPECT_EQ(engine.patch.seed, 4242u);
    EXPECT_EQ(engine.level.load(), 0.5);
}

TEST_F(TeskPanel, PngShowsThePanelAtItsScale) {
    for (int scale : {1, 2}) {
        const std::string png = dir / "panel.png";
        Shown r = panel("", {"--png", png, "--scale", std::to_string(scale)});
        ASSERT_EQ(r.status, 0) << r.err;
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(image), 940 * scale);
        EXPECT_EQ(cairo_image_surface_get_height(image), 672 * scale);
        auto pixel = [&](int x, int y) {
            const unsigned char* row = cairo_image_surface_get_data(image) +
                                       size_t(y * scale) * cairo_image_surface_get_stride(image);
            return reinterpret_cast<const uint32_t*>(row)[x * scale] & 0xFFFFFF;
        };
        EXPECT_EQ(pixel(5, 5), 0x131518u);     // background
        EXPECT_EQ(pixel(900, 640), 0xD1F879u); // GYRATE
        EXPECT_EQ(pixel(30, 572), 0x1D2024u);  // the Undo button
        cairo_surface_destroy(image);
    }
    EXPECT_EQ(panel("", {"--png", dir / "x.png", "--scale", "9"}).status, 2);
}

TEST_F(TeskPanel, BadScriptsStopWithTheLineNumber) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"move 1 2\njump 1 2\n", "line 2: unknown event 'jump'"},
        {"press 1\n", "line 1: expected X Y"},
        {"press 1 2 triple\n", "line 1: unexpected 'triple'"},
        {"\n# fine\ntick x\n", "line 3: tick needs a whole number from 0 to 86400, not 'x'"},
        {"tick 86400\ntick 86401\n", "line 2: tick needs a whole number from 0 to 86400"},
        {"tick 4294967295\n", "line 1: tick needs a whole number from 0 to 86400"},
        {"wait 3600\nwait 3600.5\n", "line 2: wait needs SECONDS from 0 to 3600"},
        {"key Tab\n", "line 1: unknown key 'Tab'"},
        {"cancel\n", "line 1: no file dialog is open"},
        {"drag 1,5 2\n", "line 1: not a number: '1,5'"},
    };
    for (const Case& c : cases) {
        Shown r = panel(c.script);
        EXPECT_EQ(r.status, 2) << c.script;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    Shown r = panel("", {"-o", "x.wav"});
    EXPECT_EQ(r.status, 2);
}

} // namespace
