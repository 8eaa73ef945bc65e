#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/demo.hpp"
#include "engine/probe.hpp"

using namespace tl;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes saved(const Engine& e) {
    Bytes out;
    EXPECT_TRUE(e.save([&](const void* b, size_t n) {
        out.insert(out.end(), static_cast<const unsigned char*>(b),
                   static_cast<const unsigned char*>(b) + n);
        return true;
    }));
    return out;
}

// Reads from `bytes` in fields as asked; false once they run out.
bool restoreFrom(Engine& e, const Bytes& bytes) {
    size_t at = 0;
    return e.restore([&](void* buffer, size_t n) {
        if (n > bytes.size() - at) return false;
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return true;
    });
}

uint32_t u32At(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
double f64At(const Bytes& b, size_t at) {
    uint64_t bits = uint64_t(u32At(b, at)) | uint64_t(u32At(b, at + 4)) << 32;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void putF64(Bytes& b, size_t at, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put32(b, at, uint32_t(bits));
    put32(b, at + 4, uint32_t(bits >> 32));
}
void putF32(Bytes& b, size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(b, at, bits);
}

// A fixed-tempo engine on a short sample with a cheap patch: 1 bar at 300 BPM.
std::unique_ptr<Engine> small(size_t frames = 64, bool sectioned = true) {
    auto e = std::make_unique<Engine>(true);
    e->change(
        [&](Patch& p, SourceRef& s) {
            s = shortSource(frames, "Small");
            p.bars = 1;
            p.tempo = 300;
            p.seed = 4242;
            p.sectioned = sectioned;
            if (sectioned) p.generate(4242);
            p.dialLocks = 0x123;
            p.barLocks = 1;
            p.barSeeds[0] = 999999;
            p.barSeeds[15] = 17;
            p.dials[6] = 0.125f;
        },
        false);
    e->mix.exchange(0.25);
    e->level.exchange(0.5);
    e->hostPlay.exchange(1.0);
    return e;
}

} // namespace

TEST(State, AFreshInstanceSavesVersion2WithTheDerivedOrder) {
    Engine e(false);
    const Bytes b = saved(e);
    const Source& demoSource = *demo();
    const size_t name = demoSource.name.size();
    ASSERT_EQ(b.size(), 212 + name + 8 * demoSource.frames.size());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "XTL1");
    struct Field {
        size_t at;
        uint32_t value;
    };
    const Field fields[] = {{4, 2},          {8, 0},
                            {12, 4},         {24, 271828},
                            {28, 0},         {32, 0},
                            {36, 1},         {88, 0},
                            {148, 0},        {200, uint32_t(name)},
                            {204 + name, 0}, {208 + name, uint32_t(demoSource.frames.size())}};
    for (const Field& f : fields)
        EXPECT_EQ(u32At(b, f.at), f.value) << "offset " << f.at;
    EXPECT_EQ(f64At(b, 16), 122.0);
    for (int i = 0; i < kDials; ++i) {
        float v;
        uint32_t bits = u32At(b, 40 + 4 * size_t(i));
        std::memcpy(&v, &bits, 4);
        EXPECT_EQ(v, presets[0][i]);
    }
    const unsigned char order[16] = {2, 0, 3, 1};
    EXPECT_EQ(std::memcmp(&b[152], order, 16), 0);
    EXPECT_EQ(f64At(b, 168), 1.0);
    EXPECT_EQ(f64At(b, 176), 0.78);
    EXPECT_EQ(f64At(b, 184), 0.0);
    EXPECT_EQ(f64At(b, 192), 0.0);
    EXPECT_EQ(std::string(b.begin() + 204, b.begin() + 204 + long(name)), "Glass garden");
    float right;
    uint32_t bits = u32At(b, 212 + name + 8 * 1000 + 4);
    std::memcpy(&right, &bits, 4);
    EXPECT_EQ(right, demoSource.frames[1000].right);

    // Restored, the order is now stored and the loop is the same.
    Engine other(false);
    ASSERT_TRUE(restoreFrom(other, b));
    const Snapshot s = other.snapshot();
    EXPECT_EQ(s.patch.storedCount, 4u);
    EXPECT_EQ(s.patch.order(), Patch{}.order());
    EXPECT_NE(s.source, demo());
    EXPECT_EQ(s.source->name, "Glass garden");
    ASSERT_TRUE(settle(e));
    const Snapshot first = e.snapshot();
    ASSERT_TRUE(first.loop && s.loop);
    EXPECT_EQ(std::memcmp(first.loop->frames.data(), s.loop->frames.data(),
                          8 * first.loop->frames.size()),
              0);
}

TEST(State, RoundTripGivesTheSameBytesAndRestartsThePlayer) {
    auto a = small(2000);
    a->change([](Patch& p, SourceRef&) { p.dials[0] = 0.9f; }, true);
    const Bytes first = saved(*a);

    Engine b(false);
    b.change([](Patch& p, SourceRef&) { p.dials[3] = 0.1f; }, true);
    b.preview.exchange(true);
    const uint64_t before = b.requested.load();
    ASSERT_TRUE(restoreFrom(b, first));
    EXPECT_EQ(saved(b), first);

    const Snapshot s = b.snapshot();
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(s.failed);
    EXPECT_FALSE(s.undoable);
    ASSERT_TRUE(s.loop);
    EXPECT_EQ(s.loop->revision, before + 1);
    EXPECT_EQ(b.live.load(), s.loop.get());
    EXPECT_EQ(s.loop->frames.size(), 38400u); // 1 bar at 300 BPM
    EXPECT_FALSE(b.preview.load());
    EXPECT_TRUE(b.resync.load());
    EXPECT_EQ(b.mix.load(), 0.25);
    EXPECT_EQ(b.level.load(), 0.5);
    EXPECT_EQ(b.hostPlay.load(), 1.0);
    EXPECT_EQ(s.source->frames.size(), 2000u);
    EXPECT_TRUE(s.patch.sectioned);
    EXPECT_EQ(s.patch.storedCount, 1u);
}

TEST(State, ReadsInPiecesOf100BytesRestoreTheSame) {
    auto a = small(20000);
    const Bytes stream = saved(*a);
    size_t at = 0;
    std::vector<int32_t> asked;
    Reader pieces = chunkedReader([&](void* buffer, int32_t count, int32_t& moved) {
        asked.push_back(count);
        moved = int32_t(std::min<size_t>({size_t(count), 100, stream.size() - at}));
        std::memcpy(buffer, stream.data() + at, size_t(moved));
        at += size_t(moved);
        return true;
    });
    Engine b(true);
    ASSERT_TRUE(b.restore(pieces));
    EXPECT_EQ(saved(b), stream);
    EXPECT_EQ(at, stream.size());
    for (int32_t n : asked)
        EXPECT_LE(n, 65536);
}

TEST(State, LegacyStreamRestoresUnsectioned) {
    auto a = small(500, false);
    const Bytes stream = saved(*a);
    ASSERT_EQ(u32At(stream, 4), 1u);
    ASSERT_EQ(stream.size(), 196 + 5 + 8 * 500u);
    EXPECT_EQ(f64At(stream, 152), 0.25); // Dry/Wet follows the bar seeds directly

    Engine b(false);
    ASSERT_TRUE(restoreFrom(b, stream));
    const Patch p = b.snapshot().patch;
    EXPECT_FALSE(p.sectioned);
    EXPECT_EQ(p.storedCount, 0u);
    for (uint8_t o : p.storedOrder)
        EXPECT_EQ(o, 0);
    EXPECT_EQ(saved(b), stream);
}

TEST(State, NamesAreCutTo1024Bytes) {
    auto a = small();
    a->change(
        [](Patch&, SourceRef& s) {
            auto named = std::make_shared<Source>(*s);
            named->name = std::string(2000, 'n');
            named->name[1023] = 'x';
            s = named;
        },
        false);
    const Bytes stream = saved(*a);
    EXPECT_EQ(u32At(stream, 200), 1024u);
    EXPECT_EQ(stream[204 + 1023], 'x');
    EXPECT_EQ(u32At(stream, 204 + 1024), 0u); // truncated flag follows
    Engine b(true);
    ASSERT_TRUE(restoreFrom(b, stream));
    EXPECT_EQ(b.snapshot().source->name.size(), 1024u);
}

// Every single-field refusal leaves the engine as it was.
TEST(State, RefusalsAsTable) {
    auto a = small(64);
    const Bytes valid = saved(*a);
    const size_t n = 5; // "Small"
    const size_t cells = 168, name = 200, truncated = 204 + n, count = 208 + n, frames = 212 + n;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    std::vector<Case> cases = {
        {"magic byte 3", [](Bytes& b) { b[3] = '2'; }},
        {"version 0", [](Bytes& b) { put32(b, 4, 0); }},
        {"version 3", [](Bytes& b) { put32(b, 4, 3); }},
        {"mode 4", [](Bytes& b) { put32(b, 8, 4); }},
        {"bars 3", [](Bytes& b) { put32(b, 12, 3); }},
        {"tempo 39.99", [](Bytes& b) { putF64(b, 16, 39.99); }},
        {"tempo NaN", [nan](Bytes& b) { putF64(b, 16, nan); }},
        {"seed 0", [](Bytes& b) { put32(b, 24, 0); }},
        {"seed 1000000", [](Bytes& b) { put32(b, 24, 1000000); }},
        {"dial locks 4096", [](Bytes& b) { put32(b, 28, 4096); }},
        {"bar locks 65536", [](Bytes& b) { put32(b, 32, 65536); }},
        {"follow 2", [](Bytes& b) { put32(b, 36, 2); }},
        {"dial above 1", [](Bytes& b) { putF32(b, 40 + 4 * 5, 1.0001f); }},
        {"bar seed 1000000", [](Bytes& b) { put32(b, 88 + 4 * 7, 1000000); }},
        {"order entry out of range", [](Bytes& b) { b[152] = 1; }},
        {"Dry/Wet 1.5", [&](Bytes& b) { putF64(b, cells, 1.5); }},
        {"Dry/Wet NaN", [&](Bytes& b) { putF64(b, cells, nan); }},
        {"Output below 0", [&](Bytes& b) { putF64(b, cells + 8, -0.001); }},
        {"Host Play NaN", [&](Bytes& b) { putF64(b, cells + 16, nan); }},
        {"Bypass 2", [&](Bytes& b) { putF64(b, cells + 24, 2); }},
        {"name length 1025", [&](Bytes& b) { put32(b, name, 1025); }},
        {"truncated 2", [&](Bytes& b) { put32(b, truncated, 2); }},
        {"frame count 63", [&](Bytes& b) { put32(b, count, 63); }},
        {"frame count 1440001", [&](Bytes& b) { put32(b, count, 1440001); }},
        {"a NaN sample", [&](Bytes& b) { putF32(b, frames + 8 * 10, float(nan)); }},
        {"silence",
         [&](Bytes& b) {
             for (size_t i = frames; i < b.size(); ++i)
                 b[i] = 0;
         }},
    };
    for (size_t i = 0; i < 4; ++i)
        cases.push_back({"magic byte", [i](Bytes& b) { b[i] ^= 0x20; }});

    Engine e(true);
    ASSERT_TRUE(restoreFrom(e, valid));
    e.change([](Patch& p, SourceRef&) { p.dials[2] = 0.5f; }, true);
    ASSERT_TRUE(settle(e));
    e.preview.exchange(true);
    e.resync.exchange(false);
    const Bytes before = saved(e);
    const uint64_t revision = e.requested.load();
    const LoopRef loop = e.snapshot().loop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = valid;
        c.damage(damaged);
        EXPECT_FALSE(restoreFrom(e, damaged));
        EXPECT_EQ(saved(e), before);
        EXPECT_EQ(e.requested.load(), revision);
        EXPECT_TRUE(e.snapshot().undoable);
        EXPECT_EQ(e.snapshot().loop, loop);
        EXPECT_TRUE(e.preview.load());
        EXPECT_FALSE(e.resync.load());
    }
}

TEST(State, FrameCountLimitsAreInclusive) {
    for (size_t frames : {size_t(64), size_t(1440000)}) {
        auto a = small(frames);
        const Bytes stream = saved(*a);
        Engine b(true);
        EXPECT_TRUE(restoreFrom(b, stream)) << frames;
        EXPECT_EQ(b.snapshot().source->frames.size(), frames);
    }
}

TEST(State, TruncationAnywhereIsRefused) {
    auto a = small(64);
    const Bytes valid = saved(*a);
    Engine e(true);
    const Bytes before = saved(e);
    for (size_t length = 0; length < valid.size(); ++length) {
        const Bytes cut(valid.begin(), valid.begin() + long(length));
        ASSERT_FALSE(restoreFrom(e, cut)) << length;
    }
    EXPECT_EQ(saved(e), before);
    EXPECT_TRUE(restoreFrom(e, valid)); // and the whole stream is fine
}

TEST(State, SaveStopsAtTheFirstFailedWrite) {
    auto a = small(64);
    for (int failAt = 0; failAt < 24; ++failAt) {
        int calls = 0;
        const bool ok = a->save([&](const void*, size_t) { return calls++ != failAt; });
        SCOPED_TRACE(failAt);
        if (ok) {
            EXPECT_LT(calls, failAt + 1); // fewer writes than the failing one
        } else {
            EXPECT_EQ(calls, failAt + 1);
        }
    }
    // magic, version, 7 patch fields, dials, bar seeds, order, 4 cells, name
    // length, name, truncated, frame count, frames.
    int calls = 0;
    EXPECT_TRUE(a->save([&](const void*, size_t) { return ++calls > 0; }));
    EXPECT_EQ(calls, 21);
}

// A restore into an engine that defers its first render is the only render:
// the default patch was never rendered, and the restored loop sounds at once.
TEST(State, ARestoreRightAfterADeferredStartIsTheOnlyRender) {
    Engine from(false);
    from.change([](Patch& p, SourceRef&) { p.bars = 2; }, false);
    const Bytes b = saved(from);

    Engine e(false, FirstRender::WhenWanted);
    EXPECT_EQ(e.live.load(), nullptr);
    ASSERT_TRUE(restoreFrom(e, b));
    const Loop* live = e.live.load();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->revision, e.requested.load());
    EXPECT_EQ(live->patch.bars, 2u);
    EXPECT_EQ(saved(e), b);
}

// A restore rendered by the worker publishes the loop a restore rendered in
// place gives, bit for bit, and leaves the same state.
TEST(State, ARestoreOnTheWorkerGivesTheSameLoop) {
    Engine from(false);
    from.change(
        [](Patch& p, SourceRef&) {
            p.bars = 8;
            p.style(2);
            p.dials[10] = 0.6f;
            p.dials[11] = 0.8f;
        },
        false);
    const Bytes b = saved(from);

    Engine here(false), worker(false, FirstRender::WhenWanted);
    ASSERT_TRUE(restoreFrom(here, b));
    size_t at = 0;
    ASSERT_TRUE(worker.restore(
        [&](void* buffer, size_t n) {
            if (n > b.size() - at) return false;
            std::memcpy(buffer, b.data() + at, n);
            at += n;
            return true;
        },
        RestoreRender::OnWorker));
    EXPECT_EQ(saved(worker), b);
    ASSERT_TRUE(settle(worker));
    const Snapshot x = here.snapshot(), y = worker.snapshot();
    ASSERT_TRUE(x.loop && y.loop);
    EXPECT_FALSE(y.failed);
    ASSERT_EQ(x.loop->frames.size(), y.loop->frames.size());
    EXPECT_EQ(std::memcmp(x.loop->frames.data(), y.loop->frames.data(),
                          x.loop->frames.size() * sizeof(Frame)),
              0);
}
