#include "audiofile/wave.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/blend.hpp"
#include "engine/random.hpp"
#include "engine/workers.hpp"

namespace tl {
namespace {

constexpr size_t kHeader = 44;
constexpr int kBytesPerFrame = 6; // two 24-bit samples
constexpr uint32_t kDitherSeed = 6481;
constexpr double kScale = 8388607.0; // +1.0 is the largest positive code, not an overflow
constexpr double kDitherPeak = 0.95;
constexpr double kLowest = -8388608.0;
constexpr double kHighest = 8388607.0;

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void tag(std::vector<uint8_t>& out, const char (&id)[5]) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(id[i]));
}

// Nearest integer, halves away from zero; exact for |c| < 2^31 (c minus its
// truncation is exact), without a library call per sample.
int32_t nearest(double c) {
    int32_t r = int32_t(c);
    double rest = c - double(r);
    return r + (rest >= 0.5) - (rest <= -0.5);
}

// Two draws for every sample, used or not, so that sample j always gets draws
// 2j+1 and 2j+2 and silence stays free of dither.
uint8_t* quantise(uint8_t* out, Dice& dice, float x) {
    float a = dice.chance();
    float b = dice.chance();
    int32_t v = 0;
    // NaN has no sensible code; it is written as silence.
    if (x != 0.0f && !std::isnan(x)) {
        float t = a - b;
        double c = double(x) * kScale + double(t) * kDitherPeak;
        v = nearest(std::clamp(c, kLowest, kHighest));
    }
    uint32_t u = uint32_t(v);
    out[0] = uint8_t(u);
    out[1] = uint8_t(u >> 8);
    out[2] = uint8_t(u >> 16);
    return out + 3;
}

} // namespace

size_t waveSize(const Loop& loop) {
    return kHeader + loop.frames.size() * kBytesPerFrame;
}

void waveHeader(const Loop& loop, uint8_t* out) {
    const uint32_t data = uint32_t(loop.frames.size() * kBytesPerFrame);
    std::vector<uint8_t> h;
    h.reserve(kHeader);
    tag(h, "RIFF");
    put32(h, data + 36);
    tag(h, "WAVE");
    tag(h, "fmt ");
    put32(h, 16);
    put16(h, 1);               // integer PCM
    put16(h, 2);               // channels
    put32(h, uint32_t(kRate)); // frames per second
    put32(h, uint32_t(kRate) * kBytesPerFrame);
    put16(h, kBytesPerFrame); // block align
    put16(h, 24);             // bits per sample
    tag(h, "data");
    put32(h, data);
    std::copy(h.begin(), h.end(), out);
}

void waveFrames(const Loop& loop, double mix, double level, size_t begin, size_t end,
                uint8_t* frames) {
    const LoopFrames& wet = loop.frames;
    const size_t n = wet.size();
    end = std::min(end, n);
    if (begin >= end) return;
    const float g = outputGain(level);
    float m = std::isfinite(mix) ? float(std::clamp(mix, 0.0, 1.0)) : 0.0f;
    static const std::vector<Frame> kNone;
    const std::vector<Frame>& dry = loop.source ? loop.source->frames : kNone;
    const size_t period = std::min(n, dry.size());
    const float ramp = period ? dryRamp(int64_t(period)) : 0.0f;
    const float dryShare = 1.0f - m;
    const bool wetOnly = m >= 1.0f || dry.empty();

    // Frames in blocks over the render helpers: the dice are a counter, so a
    // block's first frame i starts from the state after its 4 i draws.
    constexpr size_t kBlock = 1 << 15;
    std::atomic<size_t> next{begin};
    Crew crew(0u - 1);
    crew.run([&] {
        const size_t first = next.fetch_add(kBlock);
        if (first >= end) return false;
        const size_t last = std::min(end, first + kBlock);
        uint8_t* p = frames + (first - begin) * kBytesPerFrame;
        Dice dice{kDitherSeed + uint32_t(4 * first) * kDiceStep};
        if (wetOnly) {
            // The loop alone (times 1 when the wet share is full: exact); without
            // source frames there is nothing to lay under it.
            for (size_t i = first; i < last; ++i) {
                p = quantise(p, dice, g * (wet[i].left * m));
                p = quantise(p, dice, (wet[i].right * m) * g);
            }
            return true;
        }
        for (size_t i = first; i < last; ++i) {
            size_t k = i % period;
            const size_t d = std::min({k, period - 1 - k, n - 1 - i});
            const float w = dryWeight(int64_t(d), ramp, loop.dryGain);
            const Frame& s = dry[k];
            float left = (w * s.left) * dryShare + wet[i].left * m;
            float right = (w * s.right) * dryShare + wet[i].right * m;
            p = quantise(p, dice, g * left);
            p = quantise(p, dice, right * g);
        }
        return true;
    });
}

std::vector<uint8_t> wave(const Loop& loop, double mix, double level) {
    std::vector<uint8_t> out(waveSize(loop));
    waveHeader(loop, out.data());
    waveFrames(loop, mix, level, 0, loop.frames.size(), out.data() + kHeader);
    return out;
}

} // namespace tl
