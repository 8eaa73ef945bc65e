// The state stream through the host's byte streams: the VST 3 face's bytes,
// moved in its chunks, restored whole or refused without a change.
#include <gtest/gtest.h>

#include <cstring>

#include "clap/product.hpp"
#include "clap_host.hpp"
#include "host/minimal_host.hpp"

namespace {

using chost::Host;
using chost::Instance;
using chost::Streams;

// Sets values the way a host does, as events at frame 0 of a flush. A null output list is enough
// here.
void setParams(Instance& p, std::initializer_list<std::pair<cl::Id, double>> values) {
    chost::InEvents in;
    for (auto [id, v] : values)
        in.param(0, id, v);
    p.params()->flush(p.plugin, &in.list, nullptr);
}

// Gives -1, which is outside the range 0 to 1, when the parameter cannot be read, so the
// comparison at the caller fails.
double valueOf(Instance& p, cl::Id id) {
    double v = -1;
    p.params()->get_value(p.plugin, id, &v);
    return v;
}

TEST(ClapState, SavesTheVst3FacesBytesInChunksOfAtMost64KiB) {
    Host host;
    Instance p(&tlclap::factory, host);
    setParams(p, {{100, 0.25}, {103, 1.0}});
    host::UnitRef unit;
    // The same two values as above: the byte comparison holds just while both faces are in the
    // same state.
    unit->assign(100, 0.25);
    unit->assign(103, 1.0);
    host::Stream vst3(100);
    ASSERT_EQ(unit->store(&vst3), mv::kResultOk);

    Streams s(100);
    ASSERT_TRUE(p.state()->save(p.plugin, &s.out));
    EXPECT_EQ(std::memcmp(s.bytes.data(), "XTL1", 4), 0);
    EXPECT_EQ(s.bytes, vst3.bytes);
    EXPECT_GT(s.calls, int(s.bytes.size() / 100)); // short writes were continued
    // A far larger limit gives the same bytes, so the chunk size must not leave a trace in the
    // saved state.
    EXPECT_EQ(p.save(1 << 20), s.bytes);

    Streams broken(100);
    // The failure comes at byte 50, after saving has begun, and must reach the caller as false.
    broken.failAt = 50;
    EXPECT_FALSE(p.state()->save(p.plugin, &broken.out));
}

TEST(ClapState, LoadsWhatWasSavedAndSavesItAgainUnchanged) {
    Host host;
    Instance from(&tlclap::factory, host);
    setParams(from, {{100, 0.25}, {101, 0.5}, {102, 1.0}});
    const std::vector<uint8_t> bytes = from.save();

    Instance to(&tlclap::factory, host);
    Streams s(100);
    s.bytes = bytes;
    ASSERT_TRUE(to.state()->load(to.plugin, &s.in));
    EXPECT_LE(s.largest, 65536u);
    // One load asks for exactly one rescan, of the values alone.
    EXPECT_EQ(host.rescans, std::vector<uint32_t>{cl::kRescanValues}) << "the host shows the values";
    EXPECT_EQ(valueOf(to, 100), 0.25);
    EXPECT_EQ(valueOf(to, 101), 0.5);
    EXPECT_EQ(valueOf(to, 102), 1.0);
    // Never set in the source, so it has to come back as its default.
    EXPECT_EQ(valueOf(to, 103), 0.0);
    EXPECT_EQ(to.save(), bytes);
}

TEST(ClapState, RefusesDamagedOrFailingStreamsAndChangesNothing) {
    Host host;
    Instance from(&tlclap::factory, host);
    setParams(from, {{100, 0.25}});
    const std::vector<uint8_t> good = from.save();
    // The cases below rely on this size: a read that fails at byte 50 must come before the end,
    // and cutting 10 bytes must leave a stream that still looks like a real one.
    ASSERT_GT(good.size(), 64u);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t failAt;
    };
    std::vector<uint8_t> magic = good;
    magic[0] = 'Y';
    const Case cases[] = {
        {"empty", {}, SIZE_MAX},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 10), SIZE_MAX},
        {"wrong magic", magic, SIZE_MAX},
        {"read error", good, 50},
    };
    Instance to(&tlclap::factory, host);
    // Gives the target a state unlike both the defaults and the good stream, so a load that
    // applied a part, or reset the values before failing, would show in the comparison.
    setParams(to, {{101, 0.5}});
    const std::vector<uint8_t> before = to.save();
    for (const Case& c : cases) {
        Streams s(100);
        s.bytes = c.bytes;
        s.failAt = c.failAt;
        EXPECT_FALSE(to.state()->load(to.plugin, &s.in)) << c.what;
        // Compares the whole saved state after each refusal, so a change also shows up in parts
        // that are not parameters.
        EXPECT_EQ(to.save(), before) << c.what;
    }
    EXPECT_FALSE(to.state()->load(to.plugin, nullptr));
    // A refused load must not tell the host that values changed. The host is shared by both
    // instances, so this covers the whole test.
    EXPECT_TRUE(host.rescans.empty());
    EXPECT_FALSE(to.state()->save(to.plugin, nullptr));
}

} // namespace
