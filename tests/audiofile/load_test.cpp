#include "audiofile/load.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include "audiofile/fixture.hpp"

namespace {

using namespace fixture;

const std::string kUnreadable = "Choose a readable WAV or AIFF file.";
const std::string kChannels = "Use mono or stereo audio.";
const std::string kConvert = "This format cannot be converted. Try a PCM WAV.";
const std::string kDecode = "Audio decoding failed. Try a different file.";
const std::string kDamaged = "This sample is silent, too short or damaged.";

// A FLAC file with a run of garbage in its middle: it opens, then a read fails.
void corrupt(const std::string& path) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    long size = long(f.tellg());
    f.seekp(size / 3);
    for (int i = 0; i < 4000; ++i)
        f.put(char(0xFF));
}

TEST(Load, EachRefusalGivesItsMessage) {
    TempDir dir;
    writeSound(dir / "three.wav", kWav16, 3, 48000, 1000);
    writeSound(dir / "fast.wav", kWav16, 1, 1'000'000, 1000);
    writeSound(dir / "broken.flac", kFlac, 2, 48000, 96000);
    corrupt(dir / "broken.flac");
    writeSound(dir / "silent.wav", kWav16, 2, 48000, 1000, [](long, int) { return 0.0f; });
    writeSound(dir / "short.wav", kWav16, 2, 48000, 63);
    writeSound(dir / "nan.wav", kWavFloat, 1, 48000, 1000, [](long i, int) {
        return i == 500 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
    });
    std::ofstream(dir / "text.wav") << "not a sound file at all, just some words";

    const struct {
        std::string location;
        const std::string& message;
    } cases[] = {
        {"http://example.com/a.wav", kUnreadable},
        {"file://example.com" + dir.uriPath() + "/short.wav", kUnreadable},
        {"", kUnreadable},
        {dir.path.string(), kUnreadable}, // a folder
        {dir / "missing.wav", kUnreadable},
        {dir / "text.wav", kUnreadable},
        {fixture::kNullDevice, kUnreadable},
        {dir / "three.wav", kChannels},
        {dir / "fast.wav", kConvert},
        {dir / "broken.flac", kDecode},
        {dir / "silent.wav", kDamaged},
        {dir / "short.wav", kDamaged},
        {dir / "nan.wav", kDamaged},
    };
    for (const auto& c : cases) {
        if (c.location.ends_with(".flac") && !flacKnown()) continue;
        std::string error = "untouched";
        EXPECT_EQ(tl::loadURL(c.location, &error), nullptr) << c.location;
        EXPECT_EQ(error, c.message) << c.location;
        // Without a place for the message the refusal is the same.
        EXPECT_EQ(tl::loadURL(c.location, nullptr), nullptr) << c.location;
    }
}

TEST(Load, FormatsAndLocations) {
    TempDir dir;
    ASSERT_TRUE(writeSound(dir / "take one.wav", kWav16, 2, 48000, 4800));
    ASSERT_TRUE(writeSound(dir / "bell.aiff", kAiff16, 1, 48000, 4800));
    const bool flac = flacKnown();
    ASSERT_TRUE(!flac || writeSound(dir / "pad.flac", kFlac, 2, 48000, 4800));
    const struct {
        std::string location;
        std::string name;
    } cases[] = {
        {dir / "take one.wav", "take one.wav"},
        {"file://" + dir.uriPath() + "/take%20one.wav", "take one.wav"},
        {"file://localhost" + dir.uriPath() + "/take%20one.wav", "take one.wav"},
        {"file:" + dir.uriPath() + "/bell.aiff", "bell.aiff"},
        {dir / "pad.flac", "pad.flac"},
    };
    for (const auto& c : cases) {
        if (c.name.ends_with(".flac") && !flac) continue;
        std::string error;
        tl::SourceRef source = tl::loadURL(c.location, &error);
        ASSERT_NE(source, nullptr) << c.location << ": " << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(source->name, c.name);
        EXPECT_EQ(source->frames.size(), 4800u);
        EXPECT_FALSE(source->truncated);
    }
}

TEST(Load, At48kHzTheSamplesPassUnchanged) {
    TempDir dir;
    auto stereo = [](long i, int c) {
        return c == 0 ? 0.9f * std::sin(0.003f * float(i)) : -0.25f;
    };
    ASSERT_TRUE(writeSound(dir / "s.wav", kWavFloat, 2, 48000, 20000, stereo));
    ASSERT_TRUE(writeSound(dir / "m.wav", kWavFloat, 1, 48000, 20000, tone));
    tl::SourceRef s = tl::loadURL(dir / "s.wav", nullptr);
    tl::SourceRef m = tl::loadURL(dir / "m.wav", nullptr);
    ASSERT_TRUE(s && m);
    for (long i = 0; i < 20000; ++i) {
        ASSERT_EQ(s->frames[size_t(i)].left, stereo(i, 0)) << i;
        ASSERT_EQ(s->frames[size_t(i)].right, stereo(i, 1)) << i;
        ASSERT_EQ(m->frames[size_t(i)].left, tone(i, 0)) << i;
        ASSERT_EQ(m->frames[size_t(i)].right, tone(i, 0)) << i;
    }
}

TEST(Load, OtherRatesAreConvertedTo48kHz) {
    TempDir dir;
    for (int rate : {44100, 96000, 22050}) {
        std::string path = dir / (std::to_string(rate) + ".wav");
        ASSERT_TRUE(writeSound(path, kWav16, 1, rate, rate)); // one second
        tl::SourceRef source = tl::loadURL(path, nullptr);
        ASSERT_NE(source, nullptr) << rate;
        EXPECT_NEAR(double(source->frames.size()), 48000.0, 2.0) << rate;
        // A converted tone keeps its level (no gain error, no silence); the
        // file's abrupt ends ring, so look in between.
        float peak = 0;
        for (size_t i = 1000; i < 47000; ++i)
            peak = std::max(peak, std::abs(source->frames[i].left));
        EXPECT_NEAR(peak, 0.5f, 0.01f) << rate;
    }
}

TEST(Load, ThirtySecondCap) {
    TempDir dir;
    auto ramp = [](long i, int) { return float(i % 1000) / 2000.0f - 0.25f; };
    for (long frames : {1'440'000L, 1'440'001L, 1'500'000L}) {
        std::string path = dir / (std::to_string(frames) + ".wav");
        ASSERT_TRUE(writeSound(path, kWavFloat, 1, 48000, frames, ramp));
        tl::SourceRef source = tl::loadURL(path, nullptr);
        ASSERT_NE(source, nullptr) << frames;
        ASSERT_EQ(source->frames.size(), 1'440'000u) << frames;
        EXPECT_EQ(source->truncated, frames > 1'440'000) << frames;
        EXPECT_EQ(source->frames.back().left, ramp(1'439'999, 0)) << frames;
    }
}

} // namespace
