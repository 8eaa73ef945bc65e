// The one rule every edit of patch or source follows, undo, and the panel's click edits.
#include "engine/demo.hpp"
#include "engine/engine.hpp"
#include "engine/system.hpp"

namespace tl {

uint32_t Engine::freshSeed() {
    return systemUniform(kMaxSeed) + 1;
}

void Engine::change(const Edit& edit, bool record) {
    std::lock_guard<std::mutex> held(lock);
    Patch work = patch;
    SourceRef from = source;
    edit(work, from);
    if (!work.valid() || !from) return;
    if (record) {
        if (from == source) {
            remember();
        } else {
            history.clear(); // undo never crosses a change of sample
        }
    }
    patch = work;
    source = std::move(from);
    failed = false;
    requested.fetch_add(1);
    wake.notify_one();
}

void Engine::remember() {
    if (history.size() >= kHistory) history.erase(history.begin());
    history.push_back(Project{patch, source});
}

void Engine::undo() {
    std::lock_guard<std::mutex> held(lock);
    if (history.empty()) return;
    Project& last = history.back();
    patch = last.patch;
    source = std::move(last.source);
    history.pop_back();
    failed = false;
    requested.fetch_add(1);
    wake.notify_one();
}

namespace {

// Regions of the panel whose click edits the patch (numbering of the panel layout).
constexpr int kDemo = 2, kSync = 4, kShuffle = 9, kReset = 10, kGyrate = 15;
constexpr int kStyle = 20, kBarCount = 30, kDialReset = 40, kDialLock = 60;
constexpr int kBarBody = 80, kBarLock = 100;
constexpr int kStyles = 4, kBarCounts = 5;

bool within(int region, int first, int count) {
    return region >= first && region < first + count;
}

// A fresh seed that differs from the one in use.
uint32_t otherSeed(uint32_t current) {
    uint32_t r;
    do
        r = Engine::freshSeed();
    while (r == current);
    return r;
}

// A new bar layout: no locks, no bar seeds, the order derived from the seed.
void clearBars(Patch& p) {
    p.storedCount = 0;
    p.sectioned = true;
    p.barLocks = 0;
    for (auto& s : p.barSeeds)
        s = 0;
}

} // namespace

void Engine::install(SourceRef sample) {
    change(
        [&sample](Patch& p, SourceRef& s) {
            s = std::move(sample);
            clearBars(p);
        },
        true);
}

void Engine::click(int region) {
    Edit edit;
    if (region == kDemo) {
        install(demo());
        return;
    } else if (region == kSync) {
        edit = [](Patch& p, SourceRef&) { p.followHost = !p.followHost; };
    } else if (region == kShuffle) {
        edit = [](Patch& p, SourceRef&) { p.shuffle(freshSeed()); };
    } else if (region == kReset) {
        edit = [](Patch& p, SourceRef&) {
            for (int i = 0; i < kDials; ++i)
                if (!(p.dialLocks >> i & 1u)) p.dials[i] = presets[p.mode][i];
        };
    } else if (region == kGyrate) {
        edit = [](Patch& p, SourceRef&) { p.gyrate(otherSeed(p.seed)); };
    } else if (within(region, kStyle, kStyles)) {
        edit = [k = region - kStyle](Patch& p, SourceRef&) { p.style(k); };
    } else if (within(region, kBarCount, kBarCounts)) {
        edit = [bars = 1u << (region - kBarCount)](Patch& p, SourceRef&) {
            if (bars == p.bars) return;
            p.bars = bars;
            clearBars(p);
        };
    } else if (within(region, kDialReset, kDials)) {
        edit = [i = region - kDialReset](Patch& p, SourceRef&) { p.dials[i] = presets[p.mode][i]; };
    } else if (within(region, kDialLock, kDials)) {
        edit = [i = region - kDialLock](Patch& p, SourceRef&) { p.dialLocks ^= 1u << i; };
    } else if (within(region, kBarBody, kMaxBars)) {
        edit = [b = region - kBarBody](Patch& p, SourceRef&) {
            uint32_t r = otherSeed(p.seed);
            if (!(p.barLocks >> b & 1u)) p.barSeeds[b] = r;
        };
    } else if (within(region, kBarLock, kMaxBars)) {
        edit = [b = region - kBarLock](Patch& p, SourceRef&) {
            // Locking freezes the pattern the bar plays now.
            if (!(p.barLocks >> b & 1u) && p.barSeeds[b] == 0) p.barSeeds[b] = p.seed;
            p.barLocks ^= 1u << b;
        };
    } else {
        return; // no edit belongs to this region
    }
    change(edit, true);
}

} // namespace tl
