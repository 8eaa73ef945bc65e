#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <malloc.h>
#include <thread>

#include "bench/heaviest.hpp"
#include "engine/demo.hpp"
#include "engine/grains.hpp"
#include "engine/maths.hpp"
#include "engine/random.hpp"
#include "engine/render.hpp"
#include "support/alloc_hook.hpp"
#include "support/hash.hpp"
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

Patch dry(Patch p) {
    p.dials[Delay] = 0;
    p.dials[Reverb] = 0;
    return p;
}

SourceRef prepared(std::vector<Frame> frames) {
    auto s = std::make_shared<Source>();
    s->frames = std::move(frames);
    EXPECT_TRUE(s->prepare());
    return s;
}

// A few drum-like hits in silence: a short hits list.
SourceRef sparse() {
    std::vector<Frame> frames(96000);
    Dice dice;
    dice.state = 99;
    for (size_t at : {3000u, 21000u, 40000u, 52000u, 77000u, 90000u})
        for (size_t i = 0; i < 400; ++i) {
            const float v = (dice.chance() - 0.5f) * maths::exp(-float(i) / 60);
            frames[at + i] = {v, -0.7f * v};
        }
    SourceRef s = prepared(std::move(frames));
    EXPECT_FALSE(s->hits.empty());
    return s;
}

// Steady noise: too dense for hits.
SourceRef dense() {
    std::vector<Frame> frames(48000);
    Dice dice;
    dice.state = 5;
    for (Frame& f : frames)
        f = {dice.chance() - 0.5f, dice.chance() - 0.5f};
    SourceRef s = prepared(std::move(frames));
    EXPECT_TRUE(s->hits.empty());
    return s;
}

// The demo with everything but one section of a `bars`-bar split silenced.
SourceRef onlySection(uint32_t section, uint32_t bars) {
    std::vector<Frame> frames = tl::demo()->frames;
    const size_t n = frames.size(), from = n * section / bars, to = n * (section + 1) / bars;
    for (size_t i = 0; i < n; ++i)
        if (i < from || i >= to) frames[i] = {};
    return prepared(std::move(frames));
}

// Never prepared: `frames` frames of silence.
SourceRef silent(size_t frames) {
    auto s = std::make_shared<Source>();
    s->frames.assign(frames, Frame{});
    return s;
}

using testing_support::fnv;
using testing_support::sameBits;

int64_t barStart(const Patch& p, uint32_t b) {
    return std::llround(b * 4 * (2880000.0 / p.tempo));
}

struct Planned {
    Span span;
    std::vector<Grain> grains;
};

Planned plan(const Patch& patch, const Source& source, uint32_t bar) {
    const Pattern pattern(patch, source);
    Planned p{pattern.span(bar), std::vector<Grain>(kMaxGrains)};
    p.grains.resize(size_t(pattern.plan(bar, p.span, p.grains.data())));
    return p;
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
    Patch legacyDrone = dialsAt(3, 2, 180, 1);
    legacyDrone.sectioned = false;
    Patch stored = styled(0, 8, 97.5);
    stored.generate(4242);
    stored.barSeeds[3] = 17;
    Patch echoOnly = styled(3, 4, 90), reverbOnly = styled(0, 8, 150);
    echoOnly.dials[Reverb] = 0;
    echoOnly.dials[Delay] = 0.9f;
    reverbOnly.dials[Delay] = 0;
    reverbOnly.dials[Reverb] = 1;
    Patch reversed = styled(1, 4, 100);
    reversed.dials[Reverse] = 1;
    auto stepped = std::make_shared<Source>();
    for (int i = 0; i < 32; ++i)
        stepped->frames.push_back({float(i % 3) - 1, float(i % 5) / 4});
    stepped->peaks = columnPeaks(stepped->frames);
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
        {"Rhythmic, dials 0", dialsAt(1, 4, 122, 0), demo},
        {"Rhythmic, dials 1", dialsAt(1, 4, 122, 1), demo},
        {"Glitch, dials 0", dialsAt(2, 4, 122, 0), demo},
        {"Glitch, dials 1", dialsAt(2, 4, 122, 1), demo},
        {"Drone, dials 0", dialsAt(3, 4, 60, 0), demo},
        {"Drone, dials 1", dialsAt(3, 4, 200, 1), demo},
        {"sparse, Atmospheric", styled(0, 4, 122), hits},
        {"sparse, Glitch", styled(2, 8, 160), hits},
        {"sparse, Rhythmic reversed", reversed, hits},
        {"one section sounds, long silences", dry(styled(3, 4, 122)), onlySection(2, 4)},
        {"one section of eight sounds", dry(styled(0, 8, 60)), onlySection(5, 8)},
        {"one frame per section", styled(3, 16, 300), silent(16)},
        {"two frames per section", dialsAt(2, 16, 300, 1), stepped},
        {"echo without reverb", echoOnly, demo},
        {"Glitch, 1 bar", styled(2, 1, 200), demo},
        {"reverb without echo", reverbOnly, demo},
        {"2 bars shorter than the reverb's run-in", styled(2, 2, 300), demo},
    };
    // One thread, three, or as many as there are cores, in turn: that threads
    // change nothing is shown on its own (RenderConcurrency).
    const unsigned spread[] = {1u, 3u, 0u};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const LoopRef want = testing_support::referenceRender(c.patch, c.source, 7, nullptr);
        ASSERT_TRUE(want);
        const unsigned threads = spread[i % std::size(spread)];
        const LoopRef got = render(c.patch, c.source, 7, nullptr, threads);
        ASSERT_TRUE(got);
        EXPECT_TRUE(sameBits(got->frames, want->frames)) << threads << " threads";
        EXPECT_EQ(std::memcmp(got->peaks.data(), want->peaks.data(), sizeof(Peaks)), 0);
        EXPECT_EQ(got->dryGain, want->dryGain);
        EXPECT_EQ(got->revision, 7u);
        EXPECT_EQ(got->source, c.source);
        EXPECT_EQ(std::memcmp(&got->patch, &c.patch, sizeof(Patch)), 0);
    }
}

// A loop's memory is not cleared when it is made: the render sets every
// frame, also where freed memory comes back full of old samples.
TEST(Render, SetsEveryFrameOfReusedMemory) {
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 256 << 20); // long loops too from reused heap memory
#endif
    Patch legacy = styled(0, 4, 122);
    legacy.sectioned = false;
    struct Case {
        const char* what;
        Patch patch;
        SourceRef source;
        unsigned threads;
    } cases[] = {
        {"in the flow, blocks no grain reaches", dry(dialsAt(1, 8, 60, 0)), tl::demo(), 0},
        {"in the flow, echo and reverb", dialsAt(3, 4, 122, 1), tl::demo(), 4},
        {"on one thread", styled(2, 4, 160), tl::demo(), 1},
        {"a legacy patch", legacy, tl::demo(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopRef want = testing_support::referenceRender(c.patch, c.source, 1, nullptr);
        ASSERT_TRUE(want);
        {
            std::vector<uint32_t> dirt(want->frames.size() * 2, 0x7fc00001u); // NaNs
            asm volatile("" : : "r"(dirt.data()) : "memory");
        }
        const LoopRef got = render(c.patch, c.source, 1, nullptr, c.threads);
        ASSERT_TRUE(got);
        EXPECT_TRUE(sameBits(got->frames, want->frames));
    }
}

// Any change to the sound of a loop shows here, down to the last bit of one
// sample: a drift in the maths behind grain sizes, pitches, pans, filters or
// echoes on any system fails one of these.
TEST(Render, LoopsArePinned) {
    Patch legacy = styled(0, 4, 122);
    legacy.sectioned = false;
    struct Case {
        const char* what;
        Patch patch;
        SourceRef source;
        size_t frames;
        uint64_t fnv;
    } cases[] = {
        {"the default loop", Patch{}, tl::demo(), 377705, 0x5a48391c1ca541b2ull},
        {"Atmospheric", styled(0, 2, 83), tl::demo(), 277590, 0xa33b50a49d1a30b0ull},
        {"Rhythmic", styled(1, 2, 97), tl::demo(), 237526, 0xe19630d1e215811cull},
        {"Glitch", styled(2, 8, 171.5), tl::demo(), 537376, 0x86d0035bcb0cd96full},
        {"Drone", styled(3, 1, 60), tl::demo(), 192000, 0x12c9802b2b4134fdull},
        {"the heaviest", bench::heaviest(1), tl::demo(), 4608000, 0x6fa843871db1b267ull},
        {"a legacy patch", legacy, tl::demo(), 377705, 0xf75205b87dabd6edull},
        {"on hits, every dial half way", dialsAt(2, 4, 140, 0.5f), sparse(), 329143,
         0x22bad3eae8395ce8ull},
    };
    for (const Case& c : cases) {
        const LoopRef loop = render(c.patch, c.source, 1, nullptr);
        ASSERT_TRUE(loop) << c.what;
        EXPECT_EQ(loop->frames.size(), c.frames) << c.what;
        EXPECT_EQ(fnv(loop->frames), c.fnv) << c.what << ": 0x" << std::hex << fnv(loop->frames);
    }
    const LoopRef again = render(Patch{}, tl::demo(), 1, nullptr);
    EXPECT_EQ(fnv(again->frames), 0x5a48391c1ca541b2ull);
}

TEST(Render, FrameCounts) {
    struct Case {
        uint32_t bars;
        double tempo;
        size_t frames;
    };
    for (const Case& c : {Case{4, 122, 377705}, Case{1, 300, 38400}, Case{16, 40, 4608000}}) {
        const LoopRef loop = render(dialsAt(3, c.bars, c.tempo, 0), tl::demo(), 1, nullptr);
        ASSERT_TRUE(loop);
        EXPECT_EQ(loop->frames.size(), c.frames);
        EXPECT_EQ(int64_t(c.frames), loopFrames(c.bars, c.tempo));
    }
}

TEST(Render, RefusesWithoutWork) {
    Patch threeBars;
    threeBars.bars = 3;
    Patch slow;
    slow.tempo = 39.99;
    Patch nan;
    nan.dials[Pitch] = std::nanf("");
    const SourceRef demo = tl::demo(), three = silent(3);
    struct Case {
        const char* what;
        Patch patch;
        SourceRef source;
    };
    for (const Case& c : {Case{"3 bars", threeBars, demo}, Case{"39.99 BPM", slow, demo},
                          Case{"NaN dial", nan, demo}, Case{"no source", Patch{}, nullptr},
                          Case{"3 frames for 4 bars", Patch{}, three}}) {
        testing_support::AllocGuard guard;
        const LoopRef loop = render(c.patch, c.source, 1, nullptr);
        EXPECT_EQ(guard.finish().allocations, 0u) << c.what;
        EXPECT_FALSE(loop) << c.what;
    }
    Patch one;
    one.bars = 1;
    EXPECT_TRUE(render(one, silent(1), 1, nullptr)); // one frame is enough for one bar
}

TEST(Render, SilenceInGivesZerosOut) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
        const LoopRef loop = render(styled(mode, 4, 122), silent(48000), 1, nullptr);
        ASSERT_TRUE(loop);
        for (const Frame& f : loop->frames) {
            ASSERT_EQ(f.left, 0.0f) << mode;
            ASSERT_EQ(f.right, 0.0f) << mode;
        }
        EXPECT_EQ(loop->peaks[100].left, 0.0f);
    }
}

TEST(Render, Cancellation) {
    const SourceRef demo = tl::demo();
    std::atomic<uint64_t> counter{5};
    EXPECT_TRUE(render(Patch{}, demo, 5, &counter));
    EXPECT_FALSE(render(Patch{}, demo, 4, &counter)); // overtaken before the first bar

    // Overtaken while the bars are being rendered, bar by bar or spread over threads.
    const Patch heavy = dialsAt(3, 16, 40, 1);
    for (unsigned threads : {1u, 0u}) {
        counter = 5;
        std::thread edit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            counter = 6;
        });
        const LoopRef loop = render(heavy, demo, 5, &counter, threads);
        edit.join();
        EXPECT_FALSE(loop) << threads << " threads";
    }
}

// A sectioned bar writes only its own span; grains running past its end wrap
// to its start. Here only bar 1's section sounds, with long grains and no
// echo or reverb: bar 0 stays silent and after bar 1 there is nothing but the
// DC blocker's decaying tail.
TEST(Render, BarsStayInTheirSpans) {
    Patch p = dry(Patch{});
    p.dials[GrainSize] = 1;
    const uint32_t section = p.order()[1];
    const LoopRef loop = render(p, onlySection(section, 4), 1, nullptr);
    ASSERT_TRUE(loop);
    const LoopFrames& f = loop->frames;
    const int64_t start = barStart(p, 1), end = barStart(p, 2);
    for (int64_t t = 0; t < start; ++t)
        ASSERT_TRUE(f[t].left == 0 && f[t].right == 0) << t;
    float inside = 0;
    for (int64_t t = start; t < end; ++t)
        inside = std::max(inside, std::fabs(f[t].left));
    EXPECT_GT(inside, 0.1f);
    for (int64_t t = end; t < int64_t(f.size()); ++t) {
        for (float Frame::*ch : {&Frame::left, &Frame::right}) {
            if (std::fabs(f[t - 1].*ch) > 1e-30f) {
                ASSERT_NEAR(f[t].*ch / (f[t - 1].*ch), 0.99765f, 1e-5f) << t;
            }
        }
    }
}

// The 96-frame fades make a bar's first and last frames exactly zero before
// the DC blocker, which then only decays: y[B] = 0.99765 y[B-1] at a boundary.
TEST(Render, BarEdgesFadeWithTwoBarsOrMore) {
    auto decays = [](std::span<const Frame> f, int64_t t, int64_t before) {
        return std::fabs(f[t].left - 0.99765f * f[before].left) <=
               1e-5f * std::fabs(f[before].left);
    };
    for (uint32_t bars : {2u, 4u, 8u}) {
        const Patch p = dry(styled(0, bars, 122));
        const LoopRef loop = render(p, tl::demo(), 1, nullptr);
        ASSERT_TRUE(loop);
        for (uint32_t b = 1; b < bars; ++b) {
            const int64_t B = barStart(p, b);
            EXPECT_GT(std::fabs(loop->frames[B - 1].left), 1e-6f);
            EXPECT_TRUE(decays(loop->frames, B, B - 1)) << bars << " bars, bar " << b;
        }
    }
    // With one bar nothing is faded: the loop's seam is no decay.
    Patch p = dry(styled(3, 1, 122));
    p.dials[GrainSize] = 1;
    const LoopRef one = render(p, tl::demo(), 1, nullptr);
    ASSERT_TRUE(one);
    EXPECT_FALSE(decays(one->frames, 0, int64_t(one->frames.size()) - 1));
}

TEST(Render, GrainCountsPerStyle) {
    struct Case {
        uint32_t mode;
        float density;
        size_t grains;
    };
    const SourceRef demo = tl::demo();
    for (const Case& c : {Case{0, 0, 3}, Case{0, 1, 43}, Case{3, 0, 3}, Case{3, 1, 29},
                          Case{1, 1, 16}, Case{2, 1, 32}}) {
        Patch p = styled(c.mode, 4, 122);
        p.dials[Density] = c.density;
        for (uint32_t b = 0; b < 4; ++b)
            EXPECT_EQ(plan(p, *demo, b).grains.size(), c.grains) << c.mode << " " << c.density;
    }
    // "Rhythmic" at density 0: the first step always sounds, each later one with chance 0.08.
    size_t later = 0, bars = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        Patch p = styled(1, 16, 122);
        p.dials[Density] = 0;
        p.seed = seed;
        for (uint32_t b = 0; b < 16; ++b, ++bars) {
            const Planned bar = plan(p, *demo, b);
            ASSERT_FALSE(bar.grains.empty());
            EXPECT_EQ(bar.grains[0].idx, bar.span.barStart);
            later += bar.grains.size() - 1;
        }
    }
    EXPECT_NEAR(double(later) / double(bars * 15), 0.08, 0.01);
}

TEST(Render, ReverseDial) {
    const SourceRef demo = tl::demo();
    for (uint32_t mode = 0; mode < 4; ++mode)
        for (float reverse : {0.0f, 1.0f}) {
            Patch p = styled(mode, 4, 122);
            p.dials[Reverse] = reverse;
            for (uint32_t b = 0; b < 4; ++b)
                for (const Grain& g : plan(p, *demo, b).grains)
                    EXPECT_EQ(g.rate < 0, reverse == 1.0f) << mode;
        }
}

// On a sparse source every grain reaches one of its section's hits
// (0.2 + 0.3 x Attack) x seg frames into each segment, coming from before it
// (after it when reversed); with no hits the read start stays in the section.
TEST(Render, GrainsAnchorOnHits) {
    const SourceRef hits = sparse(), noise = dense();
    for (uint32_t mode = 0; mode < 4; ++mode) {
        const Patch p = styled(mode, 4, 122);
        const float lead = 0.2f + 0.3f * p.dials[Attack];
        for (uint32_t b = 0; b < 4; ++b) {
            const Planned bar = plan(p, *hits, b);
            for (const Grain& g : bar.grains) {
                ASSERT_GT(bar.span.nHits, 0);
                const double reach = g.start + lead * float(g.seg) * g.rate;
                bool onHit = false;
                for (int64_t i = 0; i < bar.span.nHits; ++i)
                    onHit |= std::fabs(reach - double(bar.span.hits[i] - bar.span.secStart)) < 1e-6;
                EXPECT_TRUE(onHit) << mode << " " << b;
            }
            for (const Grain& g : plan(p, *noise, b).grains) {
                const double reach = g.rate < 0 ? g.len * -g.rate : 0;
                EXPECT_GE(g.start, reach);
                EXPECT_LE(g.start, double(plan(p, *noise, b).span.secLen) + reach);
            }
        }
    }
}
