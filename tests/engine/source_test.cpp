#include <gtest/gtest.h>

#include <cmath>

#include "engine/demo.hpp"
#include "engine/records.hpp"

using namespace tl;

namespace {
Source clicks(size_t n, std::initializer_list<size_t> at) {
    Source s;
    s.frames.assign(n, Frame{});
    for (size_t i : at) s.frames[i] = {0.5f, -0.5f};
    return s;
}

std::vector<int32_t> hitsOf(Source s) {
    EXPECT_TRUE(s.prepare());
    return s.hits;
}
} // namespace

TEST(Prepare, RefusesUnusableAudioUnchanged) {
    struct Case {
        const char* what;
        size_t frames;
        float value;
        bool ok;
    };
    const Case cases[] = {
        {"63 frames", 63, 0.5f, false},
        {"64 frames", 64, 0.5f, true},
        {"30 s", kMaxFrames, 0.5f, true},
        {"30 s + 1", kMaxFrames + 1, 0.5f, false},
        {"silent", 1000, 0.00000005f, false},
    };
    for (const Case& c : cases) {
        Source s;
        s.frames.assign(c.frames, Frame{c.value, c.value});
        EXPECT_EQ(s.prepare(), c.ok) << c.what;
    }
    Source bad = clicks(1000, {10});
    bad.frames[700].right = std::nanf("");
    const Source before = bad;
    EXPECT_FALSE(bad.prepare());
    EXPECT_EQ(bad.frames[10].left, before.frames[10].left);
    EXPECT_TRUE(bad.hits.empty());
    EXPECT_EQ(bad.peaks[0].left, 0.0f);
    bad.frames[700].right = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(bad.prepare());
}

TEST(Prepare, ScalesOnlyHotAudio) {
    Source edge = clicks(1000, {});
    edge.frames[3] = {1.000001f, 0.25f};
    ASSERT_TRUE(edge.prepare());
    EXPECT_EQ(edge.frames[3].left, 1.000001f);

    Source hot = clicks(10000, {500});
    hot.frames[500] = {2.0f, -1.0f};
    ASSERT_TRUE(hot.prepare());
    EXPECT_EQ(hot.frames[500].left, 1.0f);
    EXPECT_EQ(hot.frames[500].right, -0.5f);
    EXPECT_EQ(hot.peaks[500 * kColumns / 10000].left, 1.0f);
}

TEST(Prepare, HitsRule) {
    EXPECT_EQ(hitsOf(clicks(10000, {500})), (std::vector<int32_t>{500}));
    EXPECT_EQ(hitsOf(clicks(10000, {500, 9000})), (std::vector<int32_t>{500, 9000}));
    EXPECT_TRUE(hitsOf(clicks(1000, {500, 900})).empty()) << "2 x 240 >= 0.45 x 1000";

    // Earliest of equal values wins, and a quiet window below 0.008 x peak is no hit.
    Source s = clicks(10000, {250, 260});
    s.frames[3000] = {0.0039f, 0};
    EXPECT_EQ(hitsOf(s), (std::vector<int32_t>{250}));

    Source tone;
    tone.frames.resize(48000);
    for (size_t i = 0; i < tone.frames.size(); ++i)
        tone.frames[i].left = tone.frames[i].right = 0.5f * std::sin(0.05f * float(i));
    EXPECT_TRUE(hitsOf(tone).empty());

    // 48,000 frames: 90 windows with hits (21,600 >= 21,600) clears, 89 keeps.
    for (int windows : {89, 90}) {
        Source b = clicks(48000, {});
        for (int w = 0; w < windows; ++w) b.frames[size_t(w) * 240 + 7] = {0.5f, 0.5f};
        EXPECT_EQ(hitsOf(b).size(), windows == 90 ? 0u : 89u);
    }
}

TEST(Demo, GlassGarden) {
    const SourceRef bell = demo();
    ASSERT_TRUE(bell);
    EXPECT_EQ(bell.get(), demo().get());
    EXPECT_EQ(bell->name, "Glass garden");
    EXPECT_EQ(bell->frames.size(), 192000u);
    EXPECT_FALSE(bell->truncated);
    EXPECT_EQ(bell->frames[0].left, 0.0f);
    EXPECT_EQ(bell->frames[0].right, 0.0f);

    // Before note 1 only note 0 sounds (left-heavy); its range until note 2 adds a centred note.
    const Frame early = bell->frames[8000];
    EXPECT_GT(std::fabs(early.left), std::fabs(early.right));
    float peakEnd = 0, peakMid = 0;
    for (size_t i = 192000 - 4800; i < 192000; ++i)
        peakEnd = std::max(peakEnd, std::fabs(bell->frames[i].left));
    for (size_t i = 100000; i < 104800; ++i) peakMid = std::max(peakMid, std::fabs(bell->frames[i].left));
    EXPECT_LT(peakEnd, peakMid);
    EXPECT_LT(std::fabs(bell->frames.back().left), 1e-4f);
    float peak = 0;
    for (const Frame& f : bell->frames) peak = std::max({peak, std::fabs(f.left), std::fabs(f.right)});
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.000001f);
}
