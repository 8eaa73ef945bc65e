#include "engine/render.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "engine/ambience.hpp"
#include "engine/finish.hpp"
#include "engine/flow.hpp"
#include "engine/grains.hpp"
#include "engine/synth.hpp"
#include "engine/workers.hpp"

namespace tl {

namespace {

constexpr size_t kPage = 4096;

// Bars one after the other, each grain straight into the loop.
bool renderSerial(const Pattern& s, Frame* loop, const std::atomic<uint64_t>* cancel,
                  uint64_t revision) {
    Grain grains[kMaxGrains];
    for (uint32_t b = 0; b < s.patch.bars; ++b) {
        if (cancel && cancel->load() != revision) return false;
        const Span sp = s.span(b);
        const int count = s.plan(b, sp, grains);
        const Frame* section = s.source.frames.data() + sp.secStart;
        for (int i = 0; i < count;) {
            const int n = band(&grains[i], count - i, sp);
            synth(Sink{&grains[i], n, &sp, section, loop, nullptr});
            i += n;
        }
        fade(s.patch, sp, loop);
    }
    return true;
}

// Clears the frames. The kernel's page faults, not the zeroing, dominate a
// serial fill of a long loop, so the fresh pages are first touched on every
// thread.
void zero(std::span<Frame> frames, Crew& crew) {
    char* raw = reinterpret_cast<char*>(frames.data());
    const size_t bytes = frames.size_bytes();
    const size_t pages = (bytes + kPage - 1) / kPage;
    const size_t threads = crew.size();
    if (threads < 2 || pages <= 64) {
        std::memset(raw, 0, bytes);
        return;
    }
    std::atomic<unsigned> part{0};
    crew.run([&] {
        const size_t p = part.fetch_add(1);
        if (p >= threads) return false;
        const size_t begin = pages * p / threads * kPage;
        const size_t end = std::min(bytes, pages * (p + 1) / threads * kPage);
        if (begin < end) std::memset(raw + begin, 0, end - begin);
        return true;
    });
}

} // namespace

LoopRef render(const Patch& patch, SourceRef source, uint64_t revision,
               const std::atomic<uint64_t>* cancel) {
    return render(patch, std::move(source), revision, cancel, 0);
}

LoopRef render(const Patch& patch, SourceRef source, uint64_t revision,
               const std::atomic<uint64_t>* cancel, unsigned threads) {
    if (!patch.valid() || !source || source->frames.size() < patch.bars) return {};
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const Pattern s(patch, *source);

    auto loop = std::make_shared<Loop>();
    loop->patch = patch;
    loop->source = source;
    loop->revision = revision;
    loop->dryGain = dryGainOf(*source);
    LoopFrames& frames = loop->frames;
    frames.resize(size_t(s.total)); // unset: zeroed by the flow as it goes, or here
    Crew crew(threads);

    // A legacy patch's bars all write the whole loop, so they go in order.
    bool ambient = false;
    float high = -1;
    bool done;
    if (patch.sectioned && crew.size() > 1) {
        done = renderBars(s, frames, cancel, revision, crew, ambient, high);
    } else {
        zero(frames, crew);
        done = renderSerial(s, frames.data(), cancel, revision);
    }
    if (!done || (cancel && cancel->load() != revision)) return {};

    if (!ambient) ambience(frames, patch.dials[Delay], patch.dials[Reverb], s.beat, crew);
    const float peak = unbias(frames, crew, high);
    loop->peaks = scale(frames, peak > 1e-9f ? std::min(0.86f / peak, 10000.0f) : 0.0f, crew);
    return loop;
}

} // namespace tl
