// "Glass garden": a short glass-mallet melody, synthesised once per process.
#include "engine/demo.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/maths.hpp"
#include "engine/workers.hpp"

namespace tl {

namespace {
constexpr size_t kDemoFrames = 192000;  // 4 s
constexpr double kDemoSeconds = 4.0;

struct Note {
    int pitch;
    double onset;  // seconds
};
constexpr Note kMelody[6] = {{52, 0.0}, {59, 0.368}, {66, 0.74}, {68, 1.29}, {59, 1.71}, {64, 2.38}};

std::shared_ptr<Source> build() {
    auto bell = std::make_shared<Source>();
    bell->name = "Glass garden";
    bell->frames.assign(kDemoFrames, Frame{});
    // Every frame adds the notes in the same order, so the frames can be made
    // in blocks spread over the render helpers.
    constexpr size_t kBlock = 8192;
    std::atomic<size_t> next{0};
    Crew crew(0u - 1);
    crew.run([&] {
        const size_t first = next.fetch_add(kBlock);
        if (first >= kDemoFrames) return false;
        const size_t last = std::min(first + kBlock, kDemoFrames);
        for (int c = 0; c < 6; ++c) {
            const Note note = kMelody[c];
            const double h = 1.75 + 0.06 * c;
            const float m = float((c % 3) - 1) * 0.19f;
            const size_t start = size_t(note.onset * kRate);
            const double omega = 2 * M_PI * 440 * maths::pow(2.0, (note.pitch - 69) / 12.0);
            for (size_t i = std::max(start, first); i < last; ++i) {
                const double t = double(i) / kRate;
                const double w = std::max(t - note.onset, 0.0);
                const double fade = std::min((kDemoSeconds - t) * 10, 1.0);
                const double e = fade * maths::exp(-h * w) * (1 - maths::exp(-180 * w));
                const double phi = omega * w;
                const double tone =
                    maths::sin(phi + 0.65 * maths::exp(-6 * w) * maths::sin(2.003 * phi)) +
                    0.28 * maths::exp(-2.8 * w) * maths::sin(2.006 * phi + 0.2) +
                    0.11 * maths::exp(-8 * w) * maths::sin(4.08 * phi);
                const float v = float(tone * e * 0.44);
                bell->frames[i].left += v * (1 - m);
                bell->frames[i].right += v * (1 + m);
            }
        }
        return true;
    });
    bell->prepare();
    return bell;
}
} // namespace

SourceRef demo() {
    static const SourceRef bell = build();
    return bell;
}

} // namespace tl
