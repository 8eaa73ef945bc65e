/*
 * Checks how a preset, a state stream that carries a patch with its mix and level but no samples,
 * is written, loaded and refused. Small helpers turn engines and patches into byte vectors, so the
 * tests can compare whole streams or alter one field by its offset. Loads go through the engine's
 * restore, with the render done in place or left to the worker, and settle has to return before a
 * test judges what plays.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/probe.hpp"
#include "engine/render.hpp"
#include "support/presets.hpp"

using namespace tl;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes stateOf(const Engine& e) {
    Bytes out;
    EXPECT_TRUE(e.save(appendingTo(out)));
    return out;
}

Bytes presetOf(const Patch& p, double mix, double level) {
    Bytes out;
    EXPECT_TRUE(writePreset(p, mix, level, appendingTo(out)));
    return out;
}

// Every field of the two patches, by the stream that holds them all.
bool same(const Patch& a, const Patch& b) {
    // The count and the flag are compared apart from the bytes: a loaded patch has its order
    // stored for all bars, so two patches that write the same order can still differ in
    // storedCount. Both streams get 0 for mix and level, which leaves only the patches to differ.
    return a.storedCount == b.storedCount && a.sectioned == b.sectioned &&
           presetOf(a, 0, 0) == presetOf(b, 0, 0);
}

bool load(Engine& e, const Bytes& b, RestoreRender where = RestoreRender::Here) {
    return e.restore(readingFrom(b.data(), b.size()), where);
}

// Writes the low byte first, so 63 becomes 63, 0, 0, 0. The index is unchecked: at + 4 must not
// pass the end.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

Patch glitchy() {
    Patch p;
    p.style(2);
    p.bars = 2;
    p.tempo = 150;
    p.seed = 777;
    p.generate(777);
    p.dials[Filter] = 0.4f;
    p.barSeeds[1] = 31337;
    p.dialLocks = 0x5;
    p.followHost = false;
    return p;
}

// A fixed-tempo engine playing a short sample of its own, its own values set.
std::unique_ptr<Engine> onSample(SourceRef sample) {
    auto e = std::make_unique<Engine>(true);
    // Passing false leaves no undo step behind; the refusal test relies on that when it expects
    // undoable to be false.
    e->change([&](Patch&, SourceRef& s) { s = sample; }, false);
    // These differ from the 0.75 and 0.6 loaded by the test that applies a preset, so a value
    // wrongly kept or wrongly replaced shows there.
    e->mix.exchange(0.25);
    e->level.exchange(0.5);
    e->hostPlay.exchange(1.0);
    e->bypass.exchange(1.0);
    return e;
}

} // namespace

TEST(Preset, TheStreamHasNoSourceAndIsVersion2) {
    Patch legacy = glitchy();
    legacy.sectioned = false;
    const Bytes b = presetOf(legacy, 0.5, 0.25);
    // The frame count is the last field, at 208, so a size of 208 + 4 means that no samples follow
    // it.
    ASSERT_EQ(b.size(), 212u);
    EXPECT_EQ(std::memcmp(b.data(), "XTL1", 4), 0);
    EXPECT_EQ(b[4], 2);
    const Patch::Order order = legacy.order();
    EXPECT_EQ(std::memcmp(&b[152], order.data(), 16), 0);
    for (size_t at : {184, 192, 200, 204, 208}) // Host Play, Bypass, name, truncated, frames
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(b[at + i], 0) << at;
}

// Loading a preset over a sample: the patch and Dry/Wet, Output apply, the
// sample, Host Play and Bypass stay, and undo brings the old patch back.
TEST(Preset, AppliesThePatchKeepsTheSampleAndUndoes) {
    const SourceRef sample = shortSource(4000, "Mine");
    const Patch p = glitchy();
    const Bytes preset = presetOf(p, 0.75, 0.6);
    for (RestoreRender where : {RestoreRender::Here, RestoreRender::OnWorker}) {
        SCOPED_TRACE(where == RestoreRender::Here ? "here" : "on the worker");
        auto e = onSample(sample);
        ASSERT_TRUE(settle(*e));
        const Patch before = e->snapshot().patch;
        ASSERT_TRUE(load(*e, preset, where));
        // Needed before playsOver: with OnWorker the new loop may still be in the making when
        // restore returns.
        ASSERT_TRUE(settle(*e));
        const Snapshot s = e->snapshot();
        Patch expected = p;
        expected.storedCount = p.bars; // the order comes back stored
        EXPECT_TRUE(same(s.patch, expected));
        EXPECT_TRUE(s.undoable);
        EXPECT_EQ(e->mix.load(), 0.75);
        EXPECT_EQ(e->level.load(), 0.6);
        EXPECT_EQ(e->hostPlay.load(), 1.0);
        EXPECT_EQ(e->bypass.load(), 1.0);
        EXPECT_TRUE(testing_support::playsOver(*e, expected, sample));

        e->undo();
        ASSERT_TRUE(settle(*e));
        EXPECT_TRUE(same(e->snapshot().patch, before));
        // Compares the references, so undo has to leave the very same source object, not a copy
        // with equal frames.
        EXPECT_EQ(e->snapshot().source, sample);
    }
}

// A full state still replaces the sample; a preset saved from it restores the
// same patch bytes.
TEST(Preset, AFullStateStillCarriesItsSample) {
    auto from = onSample(shortSource(3000, "Theirs"));
    ASSERT_TRUE(load(*from, presetOf(glitchy(), 1, 0.78)));
    const Bytes full = stateOf(*from);
    auto e = onSample(shortSource(5000, "Mine"));
    ASSERT_TRUE(load(*e, full));
    EXPECT_EQ(e->snapshot().source->name, "Theirs");
    // Unlike a preset, a full state leaves nothing to undo.
    EXPECT_FALSE(e->snapshot().undoable);
    const Bytes again = stateOf(*e);
    // Host Play starts at byte 184; the comparison covers what lies before it, the order at 152
    // included.
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 184), Bytes(full.begin(), full.begin() + 184));
}

TEST(Preset, RefusalsChangeNothing) {
    const Bytes preset = presetOf(glitchy(), 0.5, 0.5);
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
    };
    const Case cases[] = {
        {"frame count 1", [](Bytes& b) { put32(b, 208, 1); }},
        {"frame count 63", [](Bytes& b) { put32(b, 208, 63); }},
        {"version 1 without frames",
         [](Bytes& b) {
             // The version-1 layout: no order, so everything moves up 16 bytes.
             put32(b, 4, 1);
             // Leaves 196 bytes, with the zero frame count now at 192 instead of 208.
             b.erase(b.begin() + 152, b.begin() + 168);
         }},
        {"an invalid patch", [](Bytes& b) { put32(b, 12, 3); }},
        {"cut short", [](Bytes& b) { b.resize(b.size() - 1); }},
    };
    auto e = onSample(shortSource(2000, "Mine"));
    ASSERT_TRUE(settle(*e));
    const Bytes before = stateOf(*e);
    // An unchanged revision shows that a refused stream did not even ask for a render.
    const uint64_t revision = e->requested.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, but the engine is shared, so a change left by one
        // refusal also fails the cases after it.
        Bytes damaged = preset;
        c.damage(damaged);
        EXPECT_FALSE(load(*e, damaged));
        EXPECT_FALSE(load(*e, damaged, RestoreRender::OnWorker));
        EXPECT_EQ(stateOf(*e), before);
        EXPECT_EQ(e->requested.load(), revision);
        EXPECT_FALSE(e->snapshot().undoable);
    }
}
