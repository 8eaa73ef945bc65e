#include "audiofile/wave.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/maths.hpp"
#include "engine/random.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

tl::SourceRef sourceOf(std::vector<tl::Frame> frames) {
    auto source = std::make_shared<tl::Source>();
    source->frames = std::move(frames);
    return source;
}

tl::Loop loopOf(std::vector<tl::Frame> frames, tl::SourceRef source, float dryGain = 1.0f) {
    tl::Loop loop;
    loop.frames.assign(frames.begin(), frames.end());
    loop.source = std::move(source);
    loop.dryGain = dryGain;
    return loop;
}

std::vector<tl::Frame> constant(size_t n, float left, float right) {
    return std::vector<tl::Frame>(n, tl::Frame{left, right});
}

uint32_t u32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Sample j of the file (left and right counted separately), sign-extended.
int32_t sample(const Bytes& b, size_t j) {
    size_t at = 44 + 3 * j;
    uint32_t u = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16;
    return int32_t(u << 8) >> 8;
}

TEST(Wave, HeaderAndSizes) {
    const uint8_t header[44] = {'R', 'I', 'F',  'F',  66,  0,   0,    0,    'W',  'A', 'V',
                                'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,    1,   0,
                                2,   0,   0x80, 0xBB, 0,   0,   0x00, 0x65, 0x04, 0,   6,
                                0,   24,  0,    'd',  'a', 't', 'a',  30,   0,    0,   0};
    Bytes five =
        tl::wave(loopOf(constant(5, 0.1f, 0.2f), sourceOf(constant(64, 0.3f, 0.3f))), 0.5, 1);
    ASSERT_EQ(five.size(), 44u + 30u);
    EXPECT_EQ(std::memcmp(five.data(), header, 44), 0);

    Bytes none = tl::wave(loopOf({}, sourceOf(constant(64, 0.3f, 0.3f))), 0.5, 1);
    ASSERT_EQ(none.size(), 44u);
    EXPECT_EQ(u32(none, 4), 36u);
    EXPECT_EQ(u32(none, 40), 0u);

    Bytes long_ = tl::wave(loopOf(constant(100'000, 0.1f, 0.2f), nullptr), 1, 1);
    ASSERT_EQ(long_.size(), 44u + 600'000u);
    EXPECT_EQ(u32(long_, 4), 600'036u);
    EXPECT_EQ(u32(long_, 40), 600'000u);
}

TEST(Wave, FullWetIgnoresTheSourceAndRepeatsExactly) {
    auto frames = constant(300, 0.25f, -0.5f);
    Bytes a = tl::wave(loopOf(frames, sourceOf(constant(64, 0.9f, 0.9f))), 1.0, 0.78);
    Bytes b = tl::wave(loopOf(frames, sourceOf(constant(500, -0.7f, 0.1f))), 1.5, 0.78);
    Bytes c = tl::wave(loopOf(frames, nullptr), 1.0, 0.78);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, tl::wave(loopOf(frames, sourceOf(constant(64, 0.9f, 0.9f))), 1.0, 0.78));
}

TEST(Wave, SilenceAndNonFiniteControls) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto frames = constant(200, 0.5f, -0.5f);
    auto source = sourceOf(constant(64, 0.4f, 0.4f));
    for (double level : {0.0, -3.0, nan, inf, -inf}) {
        Bytes b = tl::wave(loopOf(frames, source), 0.5, level);
        for (size_t i = 44; i < b.size(); ++i)
            ASSERT_EQ(b[i], 0) << "level " << level << " byte " << i;
    }
    // A non-finite wet share means the dry source alone.
    Bytes dry = tl::wave(loopOf(frames, source), 0.0, 1.0);
    for (double mix : {nan, inf, -inf, -1.0})
        EXPECT_EQ(tl::wave(loopOf(frames, source), mix, 1.0), dry) << "mix " << mix;
    // The dry source starts its repetition from silence.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(dry[44 + i], 0);
    // Zero samples stay zero, whatever the dither.
    Bytes zeros = tl::wave(loopOf(constant(200, 0.0f, -0.0f), source), 1.0, 1.0);
    for (size_t i = 44; i < zeros.size(); ++i)
        ASSERT_EQ(zeros[i], 0);
}

TEST(Wave, FullScaleAndOddSamples) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        int32_t low, high;
    } cases[] = {
        {1.0f, 8388606, 8388607},
        {-1.0f, -8388608, -8388606},
        {2.0f, 8388607, 8388607},
        {-2.0f, -8388608, -8388608},
        {inf, 8388607, 8388607},
        {-inf, -8388608, -8388608},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {0.5f, 4194303, 4194304},
    };
    constexpr size_t kFrames = 2000; // enough draws to reach both ends of the dither
    for (const auto& c : cases) {
        Bytes b = tl::wave(loopOf(constant(kFrames, c.x, c.x), nullptr), 1.0, 1.0);
        int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
        for (size_t j = 0; j < 2 * kFrames; ++j) {
            lo = std::min(lo, sample(b, j));
            hi = std::max(hi, sample(b, j));
        }
        EXPECT_EQ(lo, c.low) << c.x;
        EXPECT_EQ(hi, c.high) << c.x;
    }
    Bytes low = tl::wave(loopOf(constant(1, -2.0f, -2.0f), nullptr), 1.0, 1.0);
    EXPECT_EQ(low[44], 0x00);
    EXPECT_EQ(low[45], 0x00);
    EXPECT_EQ(low[46], 0x80);
}

TEST(Wave, SampleJUsesDrawsTwoJPlusOneAndTwo) {
    // Silent frames before the first sound still consume their draws.
    std::vector<tl::Frame> frames(4);
    frames[3] = {0.0f, 0.3f}; // sample 7
    Bytes b = tl::wave(loopOf(frames, nullptr), 1.0, 1.0);
    tl::Dice dice{6481};
    for (int k = 0; k < 14; ++k)
        dice.chance();
    float a = dice.chance(), t = a - dice.chance();
    EXPECT_EQ(sample(b, 7), int32_t(std::round(double(0.3f) * 8388607.0 + double(t) * 0.95)));
    for (size_t j = 0; j < 7; ++j)
        EXPECT_EQ(sample(b, j), 0);
}

TEST(Wave, DrySourceRepeatsWithFades) {
    // 8-frame source under a 20-frame loop: period 8, fade 2 frames; the loop's
    // own last frame carries no dry signal.
    const float level = 0.5f;
    const double expectDry[20] = {0, 0.5, 1,   1, 1, 1, 0.5, 0, // first repetition
                                  0, 0.5, 1,   1, 1, 1, 0.5, 0, // second
                                  0, 0.5, 0.5, 0};              // cut by the loop's end
    Bytes b = tl::wave(loopOf(constant(20, 0.0f, 0.0f), sourceOf(constant(8, level, -level)), 1.0f),
                       0.0, 1.0);
    for (size_t i = 0; i < 20; ++i) {
        double want = expectDry[i] * level * 8388607.0;
        EXPECT_NEAR(sample(b, 2 * i), want, 1.0) << i;
        EXPECT_NEAR(sample(b, 2 * i + 1), -want, 1.0) << i;
    }
    // A source longer than the loop plays once, faded at both ends; half wet
    // adds half the loop and halves the dry part, scaled by dryGain.
    auto wet = constant(600, 0.2f, 0.2f);
    Bytes h = tl::wave(loopOf(wet, sourceOf(constant(5000, 0.4f, 0.4f)), 2.0f), 0.5, 1.0);
    const struct {
        size_t frame;
        double value;
    } points[] = {{0, 0.1}, {60, 0.1 + 0.5 * 2 * 0.4 * 0.5}, {300, 0.1 + 0.4}, {599, 0.1}};
    for (const auto& p : points)
        EXPECT_NEAR(sample(h, 2 * p.frame), p.value * 8388607.0, 1.0) << p.frame;
}

TEST(Wave, LevelIsSquared) {
    Bytes b = tl::wave(loopOf(constant(100, 0.8f, 0.8f), nullptr), 1.0, 0.5);
    for (size_t j = 0; j < 200; ++j)
        EXPECT_NEAR(sample(b, j), 0.8 * 0.25 * 8388607.0, 1.0);
}

} // namespace

namespace {

// Long loops, written in blocks on several threads, keep the bytes (dither
// included) that one pass over the frames gave: pinned FNV-1a 64 of the files,
// made from the engine's own sine, the same on every system.
TEST(Wave, LongLoopsKeepTheirBytes) {
    std::vector<tl::Frame> frames(300001), dry(70000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = {0.5f * tl::maths::sin(0.001f * float(i)),
                     0.4f * tl::maths::cos(0.0013f * float(i))};
    for (size_t i = 0; i < dry.size(); ++i)
        dry[i] = {0.3f * tl::maths::sin(0.01f * float(i)), -0.2f};
    struct Case {
        bool withDry;
        double mix;
        uint64_t fnv;
    };
    const Case cases[] = {
        {false, 1.0, 0x344bee87235de7e4ull},
        {false, 0.4, 0xc708bb3efba99cf8ull},
        {true, 1.0, 0x344bee87235de7e4ull},
        {true, 0.4, 0x5f99e25d89d71d57ull},
    };
    for (const Case& c : cases) {
        const Bytes bytes =
            tl::wave(loopOf(frames, c.withDry ? sourceOf(dry) : nullptr, 0.8f), c.mix, 0.78);
        ASSERT_EQ(bytes.size(), 44 + 6 * frames.size());
        uint64_t h = 14695981039346656037ull;
        for (uint8_t b : bytes) {
            h ^= b;
            h *= 1099511628211ull;
        }
        EXPECT_EQ(h, c.fnv) << c.withDry << " " << c.mix;
    }
}

} // namespace
