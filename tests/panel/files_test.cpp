// Loading a sample by dialog or drop, saving and drag export.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "audiofile/fixture.hpp"
#include "audiofile/paths.hpp"
#include "audiofile/wave.hpp"
#include "audiofile/write.hpp"
#include "tests/panel/fixture.hpp"

namespace tl {
namespace {

namespace fs = std::filesystem;

// The system's own words for a failed write.
#ifdef _WIN32
constexpr const char* kSeparator = "\\";
constexpr const char* kNoFolder =
    "Could not write the file (Path not found). Try a different folder.";
#else
// Joins the folder parts in the check that an exported path starts with the music folder.
constexpr const char* kSeparator = "/";
constexpr const char* kNoFolder =
    "Could not write the file (No such file or directory). Try a different folder.";
#endif

// Reads in binary mode so that Windows does not translate line ends and the bytes compare one to
// one. A file that cannot be opened gives an empty vector and no error, because the stream
// iterators are then at their end at once.
std::vector<char> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the panel against files in a temporary folder. A press on a region makes the panel ask the
// fake platform for a dialog, which keeps the callback; answerOpen or answerSave then runs it on
// the test's own thread. The outcome is read from the status text, the engine's snapshot and the
// disk. Answering without a pending dialog would dereference an empty optional, so a press has to
// come first.
class FilesTest : public PanelTest {
  protected:
    fixture::TempDir dir;
    std::string tenSeconds, longFile, text;

    // 441000 frames at 44100 Hz make ten seconds, and 45 * 48000 frames at 48 kHz make 45, well
    // past the 30 seconds an import keeps. The "Music" folder is only named here, not created, so
    // a drag export has to create it along with its own subfolder.
    void SetUp() override {
        PanelTest::SetUp();
        tenSeconds = dir / "ten seconds.wav";
        longFile = dir / "long.aiff";
        text = dir / "notes.txt";
        ASSERT_TRUE(fixture::writeSound(tenSeconds, fixture::kWav16, 2, 44100, 441000));
        ASSERT_TRUE(fixture::writeSound(longFile, fixture::kAiff16, 1, 48000, 45 * 48000));
        std::ofstream(text) << "not audio";
        platform.music = dir / "Music";
    }
    // Puts in place both what an import has to clear (bar locks, bar seeds, stored order) and what
    // it has to keep (dial locks, mode, tempo). None of these may be at its reset value, or the
    // test could not tell a reset from no change.
    void pinBars() {
        edit([](Patch& p, SourceRef&) {
            p.barLocks = 0b11;
            p.barSeeds[0] = 9;
            p.storedCount = 4;
            p.storedOrder[0] = 3, p.storedOrder[1] = 2, p.storedOrder[2] = 1, p.storedOrder[3] = 0;
            p.dialLocks = 0b101;
            p.mode = 2;
            p.tempo = 97.5;
        });
        // This goes through engine.change with true, unlike the edit above, and leaves exactly one
        // step in the history.
        engine.change([](Patch& p, SourceRef&) { p.seed = 4242; }, true); // something to undo
        ASSERT_TRUE(settle(engine));
    }
    // Needs platform.music to be set, as it dereferences the optional unchecked.
    fs::path exports() { return fs::path(*platform.music) / "MIRL TESK 1.0 Exports"; }
};

TEST_F(FilesTest, ImportResetsTheBarLayoutAndEmptiesTheHistory) {
    pinBars();
    // Copied after pinBars has settled, so it holds seed 4242 and the pinned layout for the
    // comparisons below.
    const Patch before = patch();
    ASSERT_EQ(history(), 1u);
    panel->press(centre(kSampleBox), 1, false);
    ASSERT_TRUE(platform.open);
    platform.answerOpen(tenSeconds);
    EXPECT_EQ(status(), "Rendering texture\u2026");
    // The success notice appears only once the new texture has rendered; until then the status
    // shows the rendering text.
    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(status(), "Sample loaded. Press Preview to hear your texture.");
    const Patch after = patch();
    EXPECT_EQ(after.barLocks, 0u);
    EXPECT_EQ(after.barSeeds[0], 0u);
    EXPECT_EQ(after.storedCount, 0u);
    EXPECT_TRUE(after.sectioned);
    // With no stored order left, the order has to follow from the seed alone. The pinned 3, 2, 1,
    // 0 must not survive the import.
    EXPECT_EQ(after.order(), derivedOrder(after.seed, after.bars));
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.tempo, before.tempo);
    EXPECT_EQ(after.seed, before.seed);
    EXPECT_EQ(after.dialLocks, before.dialLocks);
    EXPECT_EQ(std::memcmp(after.dials, before.dials, sizeof after.dials), 0);
    EXPECT_EQ(history(), 0u);
    EXPECT_EQ(engine.snapshot().source->name, "ten seconds.wav");
    // The whole list is compared, so a second report to the host would fail as well.
    EXPECT_EQ(sink.calls, std::vector<std::string>{"dirty"});

    // The same file again is a new sample: the history empties again.
    engine.change([](Patch& p, SourceRef&) { p.seed = 11; }, true);
    // Goes straight to the import without a dialog. The seed change just above adds a step, so a
    // count of zero can only come from this import.
    panel->importAudio(tenSeconds);
    EXPECT_EQ(history(), 0u);
}

// Covers a sample that is cut, a file URL whose %20 stands for a space, a file that is not audio
// and a path that does not exist. The first two replace the source and empty the history; the
// other two leave both alone.
TEST_F(FilesTest, ImportOutcomesAreNotices) {
    struct Case {
        std::string location;
        const char* notice;
        bool loaded;
    } cases[] = {
        {longFile, "Loaded the first 30 seconds of this sample.", true},
        {"file://" + dir.uriPath() + "/ten%20seconds.wav",
         "Sample loaded. Press Preview to hear your texture.", true},
        {text, "Choose a readable WAV or AIFF file.", false},
        {dir / "missing.wav", "Choose a readable WAV or AIFF file.", false},
    };
    for (const Case& c : cases) {
        const SourceRef before = engine.snapshot().source;
        engine.change([](Patch& p, SourceRef&) { p.seed = 12; }, true);
        // Counted after the seed change and afresh for each case, because a refused import leaves
        // its steps behind for the next one.
        const size_t steps = history();
        panel->importAudio(c.location);
        ASSERT_TRUE(settle(engine));
        EXPECT_EQ(status(), c.notice) << c.location;
        EXPECT_EQ(engine.snapshot().source != before, c.loaded) << c.location;
        EXPECT_EQ(history(), c.loaded ? 0u : steps) << c.location; // a refusal keeps everything
    }
}

TEST_F(FilesTest, DropImportsTheFirstLocalFile) {
    // The web address comes first on purpose: it has to be passed over, not make the panel refuse
    // the whole drag. longFile comes after tenSeconds so that taking the wrong entry would show in
    // the source's name.
    EXPECT_EQ(panel->dragEntered({"https://example.com/a.wav", tenSeconds, longFile}),
              DragOperation::copy);
    EXPECT_TRUE(panel->_over);
    EXPECT_TRUE(panel->performDrop({"https://example.com/a.wav", tenSeconds, longFile, text}));
    EXPECT_FALSE(panel->_over);
    // Checked before settling: the new source is in place at once, and only its rendering is still
    // to come.
    EXPECT_EQ(engine.snapshot().source->name, "ten seconds.wav");
    EXPECT_EQ(status(), "Rendering texture\u2026");

    // A text file is taken as a drop and refused by the import.
    panel->dragEntered({text});
    EXPECT_TRUE(panel->performDrop({text}));
    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(status(), "Choose a readable WAV or AIFF file.");
    EXPECT_EQ(engine.snapshot().source->name, "ten seconds.wav");
}

TEST_F(FilesTest, DragWithoutAFileIsRefused) {
    platform.forget();
    EXPECT_EQ(panel->dragEntered({}), DragOperation::none);
    EXPECT_FALSE(panel->_over);
    EXPECT_EQ(panel->dragEntered({"mailto:someone", "https://x/y.wav"}), DragOperation::none);
    // A relative path would be taken against the working directory, whatever that is.
    struct InFolder {
        // Initialized before the constructor's body runs, so it holds the old folder. The
        // destructor restores it even when the ASSERT below leaves the test early; otherwise later
        // tests would run in the wrong folder.
        fs::path was = fs::current_path();
        explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(was); }
    } inDir(dir.path);
    const std::string relative = "ten seconds.wav";
    // Proves that the relative name does lead to a file, so the refusals below are about the form
    // of the path and not about a missing file.
    ASSERT_TRUE(std::filesystem::exists(relative));
    EXPECT_EQ(panel->dragEntered({relative, "./" + relative}), DragOperation::none);
    EXPECT_FALSE(panel->performDrop({relative}));
    EXPECT_FALSE(panel->performDrop({}));
    panel->dragEntered({tenSeconds});
    panel->dragExited();
    EXPECT_FALSE(panel->_over);
    // A lower bound counted from forget() at the top. It does not fix which of the seven drag
    // calls above repaint.
    EXPECT_GE(platform.fullRepaints, 4);
    EXPECT_EQ(engine.snapshot().source->name, "Glass garden");
}

// The file has to hold what was audible at the press: the loop of seed 271828, mix 0.5 and level
// 0.78. The level of 0.1 and seed 7 set while the dialog is open must not reach it.
TEST_F(FilesTest, SaveWritesTheLoopAndLevelsOfThePress) {
    // Taken before the press and kept, so the expected bytes can still be made from this loop
    // after the engine has moved on to seed 7.
    const Snapshot s = engine.snapshot();
    engine.mix.exchange(0.5);
    panel->press(centre(kSave), 1, false);
    ASSERT_TRUE(platform.save);
    EXPECT_EQ(platform.proposedName, exportName(s.loop->patch));
    EXPECT_EQ(platform.proposedName, "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-271828.wav");
    engine.level.exchange(0.1); // while the dialog is open
    engine.change([](Patch& p, SourceRef&) { p.seed = 7; }, true);
    const std::string target = dir / "out.wav";
    // The answer names this existing file in full, so saving replaces it.
    std::ofstream(target) << "old";
    platform.answerSave(target);
    EXPECT_EQ(*panel->_notice, "WAV saved at 48 kHz, 24-bit stereo.");
    const std::vector<uint8_t> expected = wave(*s.loop, 0.5, 0.78);
    const std::vector<char> written = bytesOf(target);
    // Has to stop the test on a mismatch, since memcmp below reads expected.size() bytes from both
    // buffers.
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(std::memcmp(written.data(), expected.data(), expected.size()), 0);

    ASSERT_TRUE(settle(engine));
    {
        // The block releases the lock before the press. std::mutex is not recursive, so holding it
        // any longer could hang a panel that takes it on this thread.
        std::lock_guard<std::mutex> held(engine.lock);
        engine.failed = true;
    }
    panel->press(centre(kSave), 1, false);
    // answerSave emptied this optional before it ran the callback, so a value here could only come
    // from the press just made.
    EXPECT_FALSE(platform.save); // not ready: nothing at all
    {
        std::lock_guard<std::mutex> held(engine.lock);
        engine.failed = false;
    }
    panel->press(centre(kSave), 1, false);
    // The name now follows the new loop, with the seed padded to six digits: 7 becomes 000007.
    EXPECT_EQ(platform.proposedName, "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-000007.wav");
    platform.answerSave(dir / "no such folder/x.wav");
    EXPECT_EQ(*panel->_notice, kNoFolder);
    panel->press(centre(kSave), 1, false);
    platform.answerSave(std::nullopt);
    // A cancelled dialog says nothing, so the notice of the failed write before it is still there.
    EXPECT_EQ(*panel->_notice, kNoFolder);
}

// A name without an extension gets ".wav"; one that has an extension is kept as typed, even
// "mix.aiff", though the content is still WAV. The added suffix leads to a name the dialog never
// showed, so an existing file there is not replaced. In the long case 252 characters fit the usual
// limit of 255, but 256 with the suffix do not.
TEST_F(FilesTest, AnAnswerWithoutExtensionGetsWav) {
    std::ofstream(dir / "kept.wav") << "old";
    struct Case {
        std::string answer;
        const char* written; // null: nothing written
        const char* notice;
    } cases[] = {
        {dir / "loop", "loop.wav", "WAV saved at 48 kHz, 24-bit stereo."},
        {"file://" + dir.uriPath() + "/take%202", "take 2.wav", "WAV saved at 48 kHz, 24-bit stereo."},
        {dir / "loop.WAV", "loop.WAV", "WAV saved at 48 kHz, 24-bit stereo."},
        {dir / "mix.aiff", "mix.aiff", "WAV saved at 48 kHz, 24-bit stereo."},
        // "kept.wav" was never offered for replacing: it stays.
        {dir / "kept", nullptr, "A WAV of that name exists. Type its full name to replace it."},
#ifndef _WIN32
        // A name that fits only without ".wav": whether one is there cannot be
        // told. (Windows' reason for it varies: Wine says the file is not found.)
        {dir / std::string(252, 'n'), nullptr,
         "Could not write the file (File name too long). Try a different folder."},
#endif
    };
    for (const Case& c : cases) {
        panel->press(centre(kSave), 1, false);
        ASSERT_TRUE(platform.save);
        platform.answerSave(c.answer);
        EXPECT_EQ(*panel->_notice, c.notice) << c.answer;
        if (c.written) {
            // The bound tells a real loop from an empty file or a bare header.
            EXPECT_GT(fs::file_size(dir / c.written), 1000u) << c.answer;
        }
    }
    // Still the three bytes of "old".
    EXPECT_EQ(bytesOf(dir / "kept.wav").size(), 3u);
    EXPECT_FALSE(fs::exists(dir / "loop.wav.wav"));
}

TEST_F(FilesTest, TwoDragsGiveIdenticalFilesWithDifferentTags) {
    const Point at = centre(kDragOut);
    for (int i = 0; i < 2; ++i) {
        panel->press(at, 1, false);
        // The pointer has to move more than 3 points from the press. (3, 0) is exactly 3 away and
        // starts nothing; (3, 1) is about 3.16 away and starts the drag.
        panel->drag({at.x + 3, at.y}, false); // exactly 3 points: not yet
        // In pass i only the drags of earlier passes may be there.
        EXPECT_EQ(platform.drags.size(), size_t(i));
        panel->drag({at.x + 3, at.y + 1}, false);
        panel->release({at.x + 3, at.y + 1});
    }
    ASSERT_EQ(platform.drags.size(), 2u);
    const fs::path a = platform.drags[0].path, b = platform.drags[1].path;
    EXPECT_EQ(a.parent_path(), exports());
    EXPECT_EQ(a.filename(), "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-271828-0000000A.wav");
    EXPECT_EQ(b.filename(), "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-271828-0000000B.wav");
    // The tag goes into the file name only, never into the audio data.
    EXPECT_EQ(bytesOf(a), bytesOf(b));
    // The drag starts where the pointer crossed the threshold, not where the button was pressed.
    EXPECT_EQ(platform.drags[0].at.x, at.x + 3);
    EXPECT_EQ(panel->sourceOperationMask(), DragOperation::copy);
    EXPECT_NE(status(), "Drag this button onto an audio track to export.");
}

// A music folder with letters outside ASCII (a user's name) is the folder
// the copy lands in, on every system.
TEST_F(FilesTest, DragExportKeepsAFolderNameOutsideAscii) {
    platform.music = dir / "Jos\u00e9 \u20ac \u97f3\u697d";
    // Called directly, which skips the press and the threshold.
    panel->startDrag({0, 0});
    ASSERT_EQ(platform.drags.size(), 1u);
    const std::string& path = platform.drags[0].path;
    // rfind with position 0 can match only at the start, so this is a test for a prefix. It
    // compares bytes, so the folder's UTF-8 has to come through unchanged.
    EXPECT_EQ(path.rfind(*platform.music + kSeparator + "MIRL TESK 1.0 Exports" + kSeparator, 0), 0u)
        << path;
    // fsPath reads the string as UTF-8. On Windows a plain fs::path would read it in the active
    // code page and miss the folder.
    EXPECT_GT(fs::file_size(fsPath(path)), 1000u);
}

// Fails at three successive points: no music folder known, a folder that cannot be created, and a
// target that cannot be written. The blocked name carries the first tag, 0000000A, so this also
// relies on the two earlier failures not having drawn a tag.
TEST_F(FilesTest, DragExportFailures) {
    platform.music.reset();
    panel->startDrag({0, 0});
    EXPECT_EQ(status(), "Could not create the export folder. Use Save WAV.");
    std::ofstream(dir / "file") << "x";
    platform.music = dir / "file"; // a file where the folder should be
    panel->startDrag({0, 0});
    EXPECT_EQ(status(), "Could not create the export folder (Not a directory). Use Save WAV.");
    platform.music = dir / "Music";
    // A folder where the copy should go: the write cannot replace it.
    fs::create_directories(exports() /
                           "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-271828-0000000A.wav");
    panel->startDrag({0, 0});
    EXPECT_EQ(status(), "Could not write to Music (A folder is there). Use Save WAV instead.");
    EXPECT_TRUE(platform.drags.empty());
}

TEST_F(FilesTest, NoDialogSaysWhatToDoInstead) {
    // Now openDialog and saveDialog return false at once and keep no callback, so the panel has to
    // react within the press.
    platform.dialogs = false;
    panel->press(centre(kSampleBox), 1, false);
    EXPECT_EQ(status(), "No file dialog is available. Drop a file onto the panel instead.");
    panel->press(centre(kSave), 1, false);
    EXPECT_EQ(status(), "No file dialog is available. Use Drag WAV instead.");
}

// Here the dialog request is accepted and the reason arrives later through the callback. For an
// unavailable dialog the user reads the same words as when the request itself is refused.
TEST_F(FilesTest, DialogsThatEndWithoutAFileSayWhy) {
    using End = DialogAnswer::End;
    const struct {
        int region;
        End end;
        const char* told;
    } cases[] = {
        {kSampleBox, End::unavailable,
         "No file dialog is available. Drop a file onto the panel instead."},
        {kSave, End::unavailable, "No file dialog is available. Use Drag WAV instead."},
        {kSampleBox, End::busy, "A file dialog is open already."},
        {kSave, End::busy, "A file dialog is open already."},
        {kSampleBox, End::unclear,
         "The file dialog did not answer with one file; nothing was done."},
        {kSave, End::unclear, "The file dialog did not answer with one file; nothing was done."},
    };
    // Makes a new iterator on each call, because counting uses it up. Only the top level of the
    // folder is counted.
    const auto files = [&] {
        return std::distance(fs::directory_iterator(dir.path), fs::directory_iterator());
    };
    const auto before = files();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        panel->press(centre(c.region), 1, false);
        // The answer has to go to the dialog this press opened, as the other optional is empty.
        if (c.region == kSave)
            platform.answerSave(c.end);
        else
            platform.answerOpen(c.end);
        EXPECT_EQ(status(), c.told);
        EXPECT_EQ(engine.snapshot().source->name, "Glass garden");
        EXPECT_EQ(files(), before); // nothing written
    }
}

// The platform holds the callback for as long as the dialog is open, which can be longer than the
// panel is attached or even exists. A late answer must then neither load nor write anything.
TEST_F(FilesTest, DetachedOrGonePanelIgnoresDialogAnswers) {
    panel->press(centre(kSampleBox), 1, false);
    panel->detach();
    platform.answerOpen(tenSeconds);
    EXPECT_EQ(engine.snapshot().source->name, "Glass garden");

    panel = std::make_unique<MIRLTESKPanel_100>(&engine, &sink, platform);
    panel->press(centre(kSave), 1, false);
    // Destroys the panel while its callback still waits in platform.save, so the answer below must
    // not reach into the dead object.
    panel.reset(); // the editor closed
    platform.answerSave(dir / "late.wav");
    EXPECT_FALSE(fs::exists(dir / "late.wav"));
    EXPECT_FALSE(engine.preview.load());
}

} // namespace
} // namespace tl
