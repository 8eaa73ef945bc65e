// The factory bank as .vstpreset files, and one loaded through the VST 3 face
// over a sample of the user's: the sample stays, and the loop is the one tesk
// renders from the preset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/bank.hpp"
#include "engine/probe.hpp"
#include "engine/render.hpp"
#include "host/minimal_host.hpp"
#include "instrument/preset_files.hpp"
#include "interfaces/ids.hpp"
#include "interfaces/units.hpp"
#include "support/presets.hpp"
#include "support/samples.hpp"

namespace {

namespace fs = std::filesystem;

// Copies the raw bytes up to the end of the file. A missing file gives an empty vector, which then
// fails the comparison with the expected stream.
std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A preset is found by its name alone, so renaming one in the bank means its file has to be
// renamed with it.
fs::path fileOf(const tl::Preset& p) {
    return fs::path(TESK_VST3_PRESETS) / (std::string(p.name) + ".vstpreset");
}

} // namespace

TEST(Vst3Presets, FilesNameTheComponentAndHoldTheBank) {
    // Spells the class ID's bytes as upper-case hex. Going through uint8_t keeps a negative char
    // from printing as eight digits, and hex has room for two digits and the terminator.
    std::string text;
    for (char c : mv::cid.bytes) {
        const auto b = uint8_t(c);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    EXPECT_EQ(text, tli::kClassText);

    // Together with the loop over the bank below, equal counts mean that no stale file of a
    // removed preset is left in the folder.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(TESK_VST3_PRESETS))
        ++files;
    EXPECT_EQ(files, tl::bank().size());
    for (const tl::Preset& p : tl::bank())
        EXPECT_EQ(tli::vstPresetState(fileBytes(fileOf(p))),
                  tli::presetStream(p.patch, p.mix, p.level))
            << p.name;

    std::vector<uint8_t> damaged = fileBytes(fileOf(tl::bank()[0]));
    // In a .vstpreset header the class ID text starts at byte 8, after a four-byte tag and a
    // four-byte version. X is no hex digit, so the ID cannot match any more.
    damaged[8] = 'X'; // another maker's class
    EXPECT_TRUE(tli::vstPresetState(damaged).empty());
    damaged = fileBytes(fileOf(tl::bank()[0]));
    damaged.resize(damaged.size() - 1); // the chunk list cut short
    EXPECT_TRUE(tli::vstPresetState(damaged).empty());
}

TEST(Vst3Presets, AFactoryPresetKeepsTheSample) {
    host::UnitRef unit;
    const tl::SourceRef sample = testing_support::drumLike();
    // The sample has to be installed and the engine settled before the preset arrives, or the test
    // would not show that a sample already in use survives.
    unit->engine.install(sample);
    ASSERT_TRUE(host::waitForLoop(unit->engine));
    ASSERT_TRUE(tl::settle(unit->engine));

    const tl::Preset& p = tl::bank()[7];
    host::Stream stream;
    // What restore gets is the component state taken out of the file, not the file with its header
    // and chunk list.
    stream.bytes = tli::vstPresetState(fileBytes(fileOf(p)));
    ASSERT_EQ(unit->restore(&stream), mv::kResultOk);
    ASSERT_TRUE(tl::settle(unit->engine));

    EXPECT_TRUE(unit->engine.snapshot().undoable);
    EXPECT_EQ(unit->engine.mix.load(), p.mix);
    EXPECT_EQ(unit->engine.level.load(), p.level);
    EXPECT_TRUE(testing_support::playsOver(unit->engine, p.patch, sample));
}

// The same bank as one program list; the program parameter loads a program
// over the sample in use, and its data is the preset stream.
TEST(Vst3Presets, TheProgramListIsTheBank) {
    host::UnitRef unit;
    void* found = nullptr;
    ASSERT_EQ(unit->query(mv::unitInfoID, &found), mv::kResultOk);
    auto* units = static_cast<mv::Units*>(found);
    ASSERT_EQ(units->unitCount(), 1);
    mv::UnitRecord root;
    ASSERT_EQ(units->unit(0, &root), mv::kResultOk);
    // VST 3 gives the root unit ID 0 and marks a missing parent with -1.
    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.parentUnitId, -1);
    ASSERT_EQ(units->programListCount(), 1);
    mv::ProgramList list;
    ASSERT_EQ(units->programList(0, &list), mv::kResultOk);
    EXPECT_EQ(list.id, root.programListId);
    ASSERT_EQ(list.programCount, int32_t(tl::bank().size()));
    for (int32_t i = 0; i < list.programCount; ++i) {
        char16_t name[128];
        ASSERT_EQ(units->programName(list.id, i, name), mv::kResultOk);
        EXPECT_EQ(host::narrowed(name), tl::bank()[size_t(i)].name);
    }
    char16_t name[128];
    // Valid indexes run from 0 to programCount - 1, so the count itself is the first one refused.
    EXPECT_EQ(units->programName(list.id, list.programCount, name), mv::kInvalidArgument);
    units->dropRef();

    ASSERT_EQ(unit->query(mv::programListDataID, &found), mv::kResultOk);
    auto* data = static_cast<mv::ProgramData*>(found);
    EXPECT_EQ(data->programDataSupported(list.id), mv::kResultTrue);
    host::Stream out;
    // Index 5 counts from zero, and the parameter value further down selects the same program.
    ASSERT_EQ(data->programData(list.id, 5, &out), mv::kResultOk);
    const tl::Preset& fifth = tl::bank()[5];
    EXPECT_EQ(out.bytes, tli::presetStream(fifth.patch, fifth.mix, fifth.level));
    data->dropRef();

    const tl::SourceRef sample = testing_support::voiceLike();
    unit->engine.install(sample);
    ASSERT_TRUE(host::waitForLoop(unit->engine));
    ASSERT_TRUE(tl::settle(unit->engine));
    // A list parameter spans 0 to 1 in equal steps. With 23 steps, index 5 sits at 5 / 23, about
    // 0.217.
    const double value = 5.0 / 23;
    char16_t shown[128];
    ASSERT_EQ(unit->format(110, value, shown), mv::kResultOk);
    EXPECT_EQ(host::narrowed(shown), fifth.name);
    // Starts outside the normalized range, so a parse that reports success without writing a value
    // is noticed.
    double parsed = -1;
    ASSERT_EQ(unit->parse(110, shown, &parsed), mv::kResultOk);
    // Compared exactly: formatting a value and parsing the name must give back the very same
    // double.
    EXPECT_EQ(parsed, value);

    ASSERT_EQ(unit->assign(110, value), mv::kResultOk);
    ASSERT_TRUE(tl::settle(unit->engine));
    EXPECT_EQ(unit->value(110), value);
    EXPECT_TRUE(testing_support::playsOver(unit->engine, fifth.patch, sample));
    // The host setting the value it shows again changes nothing.
    const uint64_t revision = unit->engine.requested.load();
    // An unchanged request counter shows that the repeated value did not start another load.
    EXPECT_EQ(unit->assign(110, value), mv::kResultOk);
    EXPECT_EQ(unit->engine.requested.load(), revision);
}
