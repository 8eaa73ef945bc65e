#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/demo.hpp"
#include "engine/grains.hpp"
#include "engine/random.hpp"
#include "engine/render.hpp"
#include "support/alloc_hook.hpp"
#include "support/reference_render.hpp"

using namespace tl;

namespace {

Patch styled(uint32_t mode, uint32_t bars, double tempo) {
    Patch p;
    p.style(int(mode));
    p.bars = bars;
    p.tempo = tempo;
    return p;
}

Patch dialsAt(uint32_t mode, uint32_t bars, double tempo, float value) {
    Patch p = styled(mode, bars, tempo);
    for (float& d : p.dials)
        d = value;
    return p;
}

// A few drum-like hits in silence, prepared: its hits list is short.
SourceRef sparse() {
    auto s = std::make_shared<Source>();
    s->name = "hits";
    s->frames.assign(96000, Frame{});
    Dice dice;
    dice.state = 99;
    for (size_t at : {3000u, 21000u, 40000u, 52000u, 77000u, 90000u})
        for (size_t i = 0; i < 400; ++i) {
            const float v = (dice.chance() - 0.5f) * std::exp(-float(i) / 60);
            s->frames[at + i] = {v, -0.7f * v};
        }
    EXPECT_TRUE(s->prepare());
    EXPECT_FALSE(s->hits.empty());
    return s;
}

// A source that was never prepared: `frames` frames of silence.
SourceRef silent(size_t frames) {
    auto s = std::make_shared<Source>();
    s->frames.assign(frames, Frame{});
    return s;
}

uint64_t fnv(const std::vector<Frame>& frames) {
    uint64_t h = 14695981039346656037ull;
    for (const Frame& f : frames)
        for (float v : {f.left, f.right}) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int i = 0; i < 4; ++i) {
                h ^= (bits >> (8 * i)) & 0xFF;
                h *= 1099511628211ull;
            }
        }
    return h;
}

bool sameBits(const std::vector<Frame>& a, const std::vector<Frame>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Frame)) == 0;
}

} // namespace

TEST(Render, MatchesReferenceBitForBit) {
    struct Case {
        const char* what;
        Patch patch;
        SourceRef source;
    };
    Patch legacy = styled(2, 4, 133);
    legacy.sectioned = false;
    Patch stored = styled(0, 8, 97.5);
    stored.generate(4242);
    stored.barSeeds[3] = 17;
    Patch legacyDrone = dialsAt(3, 2, 180, 1);
    legacyDrone.sectioned = false;
    const SourceRef demo = tl::demo(), hits = sparse();
    const Case cases[] = {
        {"default", Patch{}, demo},
        {"Rhythmic, 1 bar, 300 BPM", styled(1, 1, 300), demo},
        {"Glitch, 2 bars", styled(2, 2, 90), demo},
        {"Drone, 8 bars", styled(3, 8, 70), demo},
        {"Atmospheric, 16 bars", styled(0, 16, 240), demo},
        {"legacy Glitch", legacy, demo},
        {"legacy Drone, dials 1", legacyDrone, demo},
        {"stored order and a bar seed", stored, demo},
        {"Atmospheric, dials 0", dialsAt(0, 2, 150, 0), demo},
        {"Atmospheric, dials 1", dialsAt(0, 2, 150, 1), demo},
        {"Rhythmic, dials 1", dialsAt(1, 4, 122, 1), demo},
        {"Glitch, dials 1", dialsAt(2, 4, 122, 1), demo},
        {"Drone, dials 0", dialsAt(3, 4, 60, 0), demo},
        {"Drone, dials 1", dialsAt(3, 4, 200, 1), demo},
        {"sparse, Atmospheric", styled(0, 4, 122), hits},
        {"sparse, Glitch", styled(2, 8, 160), hits},
        {"sparse, Rhythmic reversed",
         [] {
             Patch p = styled(1, 4, 100);
             p.dials[Reverse] = 1;
             return p;
         }(),
         hits},
        {"one frame per section", styled(3, 16, 300), silent(16)},
        {"two frames per section", dialsAt(2, 16, 300, 1),
         [] {
             auto s = std::make_shared<Source>();
             for (int i = 0; i < 32; ++i)
                 s->frames.push_back({float(i % 3) - 1, float(i % 5) / 4});
             s->peaks = columnPeaks(s->frames);
             return SourceRef(s);
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopRef want = testing_support::referenceRender(c.patch, c.source, 7, nullptr);
        ASSERT_TRUE(want);
        for (unsigned threads : {1u, 3u, 0u}) {
            const LoopRef got = render(c.patch, c.source, 7, nullptr, threads);
            ASSERT_TRUE(got);
            EXPECT_TRUE(sameBits(got->frames, want->frames)) << threads << " threads";
            EXPECT_EQ(std::memcmp(got->peaks.data(), want->peaks.data(), sizeof(Peaks)), 0);
            EXPECT_EQ(got->dryGain, want->dryGain);
            EXPECT_EQ(got->revision, 7u);
            EXPECT_EQ(got->source, c.source);
        }
    }
}
