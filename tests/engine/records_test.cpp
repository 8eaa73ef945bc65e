#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/random.hpp"
#include "engine/records.hpp"

using namespace tl;

TEST(Random, HashAndDiceValues) {
    EXPECT_EQ(hash32(0), 0u);
    EXPECT_EQ(hash32(1), 1753845952u);
    Dice dice{0};
    Dice copy = dice;
    EXPECT_EQ(dice.roll(), 33350994u);
    EXPECT_EQ(dice.roll(), 83415710u);
    EXPECT_FLOAT_EQ(copy.chance(), 0.0077651143f);
    EXPECT_EQ(copy.state, 0x9E3779B9u);
}

TEST(Random, ChanceStaysBelowOne) {
    EXPECT_EQ(unit24(0xFFFFFFFFu), float(0xFFFFFF) / 16777216.0f);
    EXPECT_LT(unit24(0xFFFFFFFFu), 1.0f);
    EXPECT_EQ(unit24(0xFF), 0.0f);
}

TEST(Patch, ValidAsTable) {
    struct Case {
        const char* what;
        void (*edit)(Patch&);
        bool valid;
    };
    const Case cases[] = {
        {"default", [](Patch&) {}, true},
        {"dial 0 and 1", [](Patch& p) { p.dials[0] = 0; p.dials[11] = 1; }, true},
        {"dial below 0", [](Patch& p) { p.dials[2] = -0.0001f; }, false},
        {"dial above 1", [](Patch& p) { p.dials[2] = 1.0001f; }, false},
        {"dial NaN", [](Patch& p) { p.dials[5] = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"dial inf", [](Patch& p) { p.dials[5] = std::numeric_limits<float>::infinity(); }, false},
        {"tempo 40", [](Patch& p) { p.tempo = 40; }, true},
        {"tempo 300", [](Patch& p) { p.tempo = 300; }, true},
        {"tempo 39.99", [](Patch& p) { p.tempo = 39.99; }, false},
        {"tempo 300.01", [](Patch& p) { p.tempo = 300.01; }, false},
        {"tempo NaN", [](Patch& p) { p.tempo = std::nan(""); }, false},
        {"seed 0", [](Patch& p) { p.seed = 0; }, false},
        {"seed 1", [](Patch& p) { p.seed = 1; }, true},
        {"seed 999999", [](Patch& p) { p.seed = 999999; }, true},
        {"seed 1000000", [](Patch& p) { p.seed = 1000000; }, false},
        {"bars 3", [](Patch& p) { p.bars = 3; }, false},
        {"bars 16", [](Patch& p) { p.bars = 16; }, true},
        {"bars 0", [](Patch& p) { p.bars = 0; }, false},
        {"mode 4", [](Patch& p) { p.mode = 4; }, false},
        {"dialLocks 4096", [](Patch& p) { p.dialLocks = 4096; }, false},
        {"barLocks 65535", [](Patch& p) { p.barLocks = 65535; }, true},
        {"barLocks 65536", [](Patch& p) { p.barLocks = 65536; }, false},
        {"stored 4 of 8 bars", [](Patch& p) { p.bars = 8; p.storedCount = 4; }, false},
        {"stored 0 of 8 bars", [](Patch& p) { p.bars = 8; p.storedCount = 0; }, true},
        {"stored repeat", [](Patch& p) {
             const uint8_t o[] = {0, 1, 1, 3};
             std::copy(o, o + 4, p.storedOrder);
             p.storedCount = 4;
         }, false},
        {"stored permutation", [](Patch& p) {
             const uint8_t o[] = {3, 0, 2, 1};
             std::copy(o, o + 4, p.storedOrder);
             p.storedCount = 4;
         }, true},
        {"stored entry out of range", [](Patch& p) {
             const uint8_t o[] = {0, 1, 2, 4};
             std::copy(o, o + 4, p.storedOrder);
             p.storedCount = 4;
         }, false},
        {"bar seeds are not checked", [](Patch& p) { p.barSeeds[3] = 5000000; }, true},
    };
    for (const Case& c : cases) {
        Patch p;
        c.edit(p);
        EXPECT_EQ(p.valid(), c.valid) << c.what;
    }
}

TEST(Records, LoopLengthAndColumnPeaks) {
    EXPECT_EQ(loopFrames(4, 122), 377705);
    EXPECT_EQ(loopFrames(1, 300), 38400);
    EXPECT_EQ(loopFrames(16, 40), 4608000);

    std::vector<Frame> frames(100);
    for (int i = 0; i < 100; ++i) frames[i] = {float(i) / 100, -float(100 - i) / 100};
    const Peaks peaks = columnPeaks(frames);
    // Fewer frames than columns: every column covers one frame, shared between neighbours.
    for (int c = 0; c < kColumns; ++c) {
        const int frame = 100 * c / kColumns;
        EXPECT_EQ(peaks[c].left, frames[frame].left) << c;
        EXPECT_EQ(peaks[c].right, -frames[frame].right) << c;
    }
    EXPECT_EQ(peaks[0].left, 0.0f);
    EXPECT_EQ(peaks[1].left, 0.0f);  // frame 0 again

    const Peaks empty = columnPeaks({});
    for (const Frame& f : empty) EXPECT_EQ(f.left + f.right, 0.0f);
}
