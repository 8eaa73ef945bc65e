#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "engine/ambience.hpp"
#include "engine/random.hpp"
#include "support/hash.hpp"
#include "support/reference_render.hpp"

using namespace tl;

namespace {

std::vector<Frame> noise(size_t n, uint32_t seed) {
    std::vector<Frame> frames(n);
    Dice dice;
    dice.state = seed;
    for (Frame& f : frames)
        f = {dice.chance() - 0.5f, dice.chance() - 0.5f};
    return frames;
}

using testing_support::sameBits;

} // namespace

// A left click at frame 0 of 40,000 frames, beat 24,000: five taps 18,000
// frames apart, odd ones on the other channel, wrapping around the loop,
// taken from the dry signal only.
TEST(Ambience, EchoOfAClick) {
    std::vector<Frame> frames(40000);
    frames[0].left = 1;
    ambience(frames, 1, 0, 24000);
    const std::map<size_t, Frame> want = {{0, {1, 0}},
                                          {18000, {0, 0.68f}},
                                          {36000, {0.3264f, 0}},
                                          {14000, {0, 0.156672f}},
                                          {32000, {0.07520256f, 0}},
                                          {10000, {0, 0.036097225f}}};
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto it = want.find(i);
        const Frame w = it == want.end() ? Frame{} : it->second;
        ASSERT_FLOAT_EQ(frames[i].left, w.left) << i;
        ASSERT_FLOAT_EQ(frames[i].right, w.right) << i;
    }
}

TEST(Ambience, LevelsAtMostOneThousandthChangeNothing) {
    const std::vector<Frame> dry = noise(5000, 1);
    for (auto [delay, reverb] : {std::pair{0.0f, 0.0f}, {0.001f, 0.001f}, {0.0005f, 0.0f}}) {
        std::vector<Frame> frames = dry;
        ambience(frames, delay, reverb, 12000);
        EXPECT_TRUE(sameBits(frames, dry)) << delay << " " << reverb;
    }
    std::vector<Frame> empty;
    ambience(empty, 1, 1, 12000);
    EXPECT_TRUE(empty.empty());
}

// The run-in feeds the reverb with the loop's end, so a click just before the
// end rings on at the start; the click itself stays: the reverb adds to it.
TEST(Ambience, ReverbWrapsAroundTheLoop) {
    std::vector<Frame> frames(48000);
    frames[47900] = {1, 1};
    ambience(frames, 0, 1, 24000);
    float start = 0;
    for (size_t i = 0; i < 4000; ++i)
        start += std::fabs(frames[i].left) + std::fabs(frames[i].right);
    EXPECT_GT(start, 0.01f);
    EXPECT_GT(frames[47900].left, 0.9f);
}

TEST(Ambience, MatchesReferenceBitForBit) {
    struct Case {
        size_t frames;
        float delay, reverb;
        double beat;
    };
    // Loops shorter than the echo, than the reverb lines and than a block;
    // offsets that wrap several times; loops long enough to split.
    const Case cases[] = {{1, 1, 1, 24000},
                          {7, 0.5f, 0.8f, 24000},
                          {1000, 1, 1, 24000},
                          {40000, 0.3f, 0, 9600},
                          {40000, 0, 0.7f, 9600},
                          {300000, 1, 1, 10000},
                          {377705, 0.24f, 0.44f, 2880000.0 / 122}};
    for (const Case& c : cases) {
        std::vector<Frame> want = noise(c.frames, uint32_t(c.frames));
        const std::vector<Frame> dry = want;
        testing_support::referenceAmbience(want, c.delay, c.reverb, c.beat);
        for (unsigned threads : {1u, 4u, 0u}) {
            std::vector<Frame> got = dry;
            ambience(got, c.delay, c.reverb, c.beat, threads);
            EXPECT_TRUE(sameBits(got, want)) << c.frames << " frames, " << threads << " threads";
        }
    }
}

// Run in pieces of any length, the reverb gives the loop it gives in one go,
// and knows the largest magnitude it wrote, which the DC blocker's bound takes.
TEST(Ambience, ReverbInPiecesKnowsItsLargestOutput) {
    // The largest sample in a piece of one frame, or well inside one.
    for (const int64_t n : {int64_t(150001), int64_t(288003)}) {
        std::vector<Frame> whole = noise(size_t(n), 7);
        whole[n % 2 ? 0 : size_t(n / 3)].right = 40;
        std::vector<Frame> pieces = whole;
        ambience(whole, 0, 1, 24000, 1);
        ReverbRun r(n, 1);
        r.runIn(&pieces.data()->left);
        for (const int64_t to : {int64_t(1), int64_t(7), n / 2 + 3, n - 2, n})
            r.run(&pieces.data()->left, to);
        EXPECT_TRUE(sameBits(whole, pieces)) << n;
        float high = 0;
        for (const Frame& f : whole)
            high = std::max({high, std::fabs(f.left), std::fabs(f.right)});
        EXPECT_EQ(r.largest(), high) << n;
    }
}
