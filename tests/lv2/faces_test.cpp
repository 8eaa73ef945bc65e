// The three faces side by side: the VST 3 unit, the LV2 plug-in through lilv
// and the CLAP plug-in, each told the same by its own kind of host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "clap/clap_host.hpp"
#include "clap/instance.hpp"
#include "clap/product.hpp"
#include "host/minimal_host.hpp"
#include "instrument/params.hpp"
#include "lv2/plugin.hpp"
#include "lv2_host.hpp"

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kFrames = 512;

std::vector<uint8_t> vstState(tlvst::Unit& unit) {
    host::Stream stream(1 << 20);
    EXPECT_EQ(unit.store(&stream), mv::kResultOk);
    return stream.bytes;
}

bool vstRestore(tlvst::Unit& unit, const std::vector<uint8_t>& bytes) {
    host::Stream in(1 << 20);
    in.bytes = bytes;
    return unit.restore(&in) == mv::kResultOk;
}

bool clapLoad(chost::Instance& p, const std::vector<uint8_t>& bytes) {
    chost::Streams s;
    s.bytes = bytes;
    return p.state()->load(p.plugin, &s.in);
}

tl::Engine& engineOf(lv2host::Instance& i) {
    return static_cast<tllv2::Plugin*>(lilv_instance_get_handle(i.instance))->engine;
}

tl::Engine& engineOf(chost::Instance& p) {
    return tlclap::Instance::of(p.plugin).engine;
}

// Waits until the engine follows `tempo` and plays the loop rendered for it.
bool following(tl::Engine& engine, double tempo) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (engine.snapshot().patch.tempo != tempo) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return host::waitForPublished(engine);
}

class Faces : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(world.plugin, nullptr) << TESK_LV2_BUNDLE;
        ASSERT_NE(lv2.instance, nullptr);
        ASSERT_TRUE(clap.activate(kRate));
        mv::Setup setup{0, mv::kSample32, int32_t(kFrames), kRate};
        ASSERT_EQ(vst->setup(&setup), mv::kResultOk);
        vst->activate(1);
        vst->run(1);
    }

    lv2host::World world;
    lv2host::Urids urids;
    lv2host::Instance lv2{world, urids, kRate, kFrames};
    chost::Host clapHost;
    chost::Instance clap{&tlclap::factory, clapHost};
    host::UnitRef vst;
};

// A rolling transport with Host Play on and three tempi: every face plays the
// same samples, whatever precision its host's song position has (CLAP's is
// fixed-point, LV2's bar beat a float).
TEST_F(Faces, PlayTheSameSamplesUnderARollingTransportWithTempoChanges) {
    std::vector<uint8_t> patch;
    {
        host::UnitRef source;
        source->assign(tli::kMix, 0.8);
        source->assign(tli::kHostPlay, 1.0);
        ASSERT_TRUE(host::waitForLoop(source->engine));
        patch = vstState(*source);
    }
    ASSERT_TRUE(vstRestore(*vst, patch));
    ASSERT_EQ(lv2.restore(patch), LV2_STATE_SUCCESS);
    ASSERT_TRUE(clapLoad(clap, patch));
    lv2.controls[0] = 80.0f;
    lv2.controls[2] = 1.0f;
    tl::Engine* engines[] = {&vst->engine, &engineOf(lv2), &engineOf(clap)};
    for (tl::Engine* e : engines)
        ASSERT_TRUE(host::waitForPublished(*e));

    // Tempi a float holds exactly, as an LV2 host's position may carry them.
    struct Change {
        int block;
        double tempo;
    };
    const Change changes[] = {{0, 122.0}, {14, 97.5}, {29, 140.25}};
    double tempo = 0, beats = 1.75; // rolling from within the first bar
    std::vector<float> a, b, c;
    for (int n = 0; n < 44; ++n) {
        bool changed = false;
        for (const Change& change : changes)
            if (change.block == n) tempo = change.tempo, changed = true;
        if (changed) {
            const double bar = std::floor(beats / 4);
            lv2.position(1.0f, int64_t(bar), float(beats - bar * 4), float(tempo));
        }
        host::Block block{int32_t(kFrames)};
        block.transport(mv::Context::kPlaying | mv::Context::kProjectTimeMusicValid |
                            mv::Context::kTempoValid,
                        tempo, beats);
        ASSERT_EQ(vst->process(&block.data), mv::kResultOk);
        lv2.run(kFrames);
        chost::Block clapBlock(kFrames);
        const cl::TransportEvent t = chost::playing(tempo, beats);
        ASSERT_EQ(clap.process(clapBlock, nullptr, nullptr, &t), cl::kProcessContinue);

        a.insert(a.end(), block.f32.begin(), block.f32.end());
        b.insert(b.end(), lv2.left.begin(), lv2.left.end());
        b.insert(b.end(), lv2.right.begin(), lv2.right.end());
        c.insert(c.end(), clapBlock.f32.begin(), clapBlock.f32.end());
        beats += double(kFrames) * tempo / (60.0 * kRate);
        // Each face re-renders for the new tempo before the next block.
        for (tl::Engine* e : engines) {
            if (changed) {
                ASSERT_TRUE(following(*e, tempo)) << n;
            }
        }
    }
    double energy = 0;
    for (float v : a)
        energy += std::fabs(v);
    EXPECT_GT(energy, 1.0) << "the comparison is not of silence";
    for (const auto* other : {&b, &c}) {
        ASSERT_EQ(a.size(), other->size());
        size_t differ = 0, first = a.size();
        for (size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a[i], &(*other)[i], sizeof(float)) != 0 && differ++ == 0) first = i;
        EXPECT_EQ(differ, 0u) << (other == &b ? "LV2" : "CLAP") << ": first at block "
                              << first / (2 * kFrames);
    }
}

// Bytes after a valid state are not read, which leaves room for a later
// version to append: every face takes the state and saves it without them.
TEST_F(Faces, TakeAValidStateFollowedByTrailingBytes) {
    std::vector<uint8_t> state;
    {
        host::UnitRef source;
        source->assign(tli::kMix, 0.3);
        ASSERT_TRUE(host::waitForLoop(source->engine));
        state = vstState(*source);
    }
    struct Trail {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Trail trails[] = {
        {"one byte", {0}},
        {"a page of 0xFF", std::vector<uint8_t>(4096, 0xFF)},
        {"the state again", state},
    };
    for (const Trail& t : trails) {
        std::vector<uint8_t> bytes = state;
        bytes.insert(bytes.end(), t.bytes.begin(), t.bytes.end());
        EXPECT_TRUE(vstRestore(*vst, bytes)) << "VST 3, " << t.what;
        EXPECT_EQ(vstState(*vst), state) << "VST 3, " << t.what;
        EXPECT_EQ(lv2.restore(bytes), LV2_STATE_SUCCESS) << "LV2, " << t.what;
        EXPECT_EQ(lv2.saved(), state) << "LV2, " << t.what;
        EXPECT_TRUE(clapLoad(clap, bytes)) << "CLAP, " << t.what;
        EXPECT_EQ(clap.save(), state) << "CLAP, " << t.what;
    }
}

} // namespace
