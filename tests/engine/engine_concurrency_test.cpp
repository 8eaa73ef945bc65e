// The audio thread, the main thread and the worker all at once (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/probe.hpp"

using namespace tl;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<unsigned char>;

// Saved instances with short samples and quick patches.
std::vector<Bytes> streams() {
    Engine e(true);
    std::vector<Bytes> out;
    struct Quick {
        uint32_t bars;
        double tempo;
        size_t frames;
    };
    for (const Quick q : {Quick{1u, 290.0, 1500}, Quick{2u, 300.0, 700}}) {
        e.change(
            [&](Patch& p, SourceRef& s) {
                s = shortSource(q.frames);
                p.bars = q.bars;
                p.tempo = q.tempo;
                p.generate(777);
            },
            false);
        Bytes bytes;
        e.save([&](const void* b, size_t n) {
            bytes.insert(bytes.end(), static_cast<const unsigned char*>(b),
                         static_cast<const unsigned char*>(b) + n);
            return true;
        });
        out.push_back(std::move(bytes));
    }
    return out;
}

// Host streams that deliver whole calls or 100-byte pieces.
Reader reader(const Bytes& bytes, size_t& at, int32_t piece) {
    return chunkedReader([&bytes, &at, piece](void* buffer, int32_t count, int32_t& moved) {
        moved = int32_t(std::min<size_t>({size_t(count), size_t(piece), bytes.size() - at}));
        if (moved <= 0) return false;
        std::memcpy(buffer, bytes.data() + at, size_t(moved));
        at += size_t(moved);
        return true;
    });
}

// Clicks whose edits keep renders short: no bar counts above 2.
const int kClicks[] = {2,  4,  9,  10, 15, 20, 21, 22,  23,  30,  31, 40,
                       47, 60, 65, 80, 81, 82, 83, 100, 101, 102, 103};

} // namespace

TEST(EngineConcurrency, AudioMainAndWorkerTogether) {
    const uint64_t made = LoopTally::made.load(), freed = LoopTally::freed.load();
    const std::vector<Bytes> saved = streams();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0};
    bool finite = true; // audio thread
    bool sized = true;  // main thread
    uint64_t edits = 0, restores = 0, publications = 0;
    {
        Engine e(false);
        e.change(
            [](Patch& p, SourceRef& s) {
                s = shortSource(1200);
                p.bars = 1;
                p.tempo = 280;
            },
            false);

        std::thread audio([&] {
            std::mt19937 random(7);
            std::vector<float> l(256), r(256);
            std::vector<double> dl(96), dr(96);
            Trigger notes[kMaxTriggers];
            for (uint64_t b = 0; !done.load(); ++b) {
                int32_t count = int32_t(random() % 8);
                if (b % 50 == 0) count = kMaxTriggers;
                for (int32_t i = 0; i < count; ++i)
                    notes[i] = Trigger{int32_t(random() % 96), int32_t(random() % 130) - 1,
                                       random() % 2 == 0, float(random() % 100) / 90};
                std::sort(notes, notes + count,
                          [](const Trigger& a, const Trigger& z) { return a.offset < z.offset; });
                Clock clock{random() % 4 != 0, random() % 3 != 0, double(b) * 0.05,
                            240 + double(random() % 6000) / 100};
                if (b % 3) {
                    e.play(l.data(), r.data(), 256, clock, notes, count);
                    for (size_t i = 0; i < l.size(); ++i)
                        finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
                } else {
                    e.play(dl.data(), dr.data(), 96, clock, notes, count);
                    for (size_t i = 0; i < dl.size(); ++i)
                        finite = finite && std::isfinite(dl[i]) && std::isfinite(dr[i]);
                }
                blocks.fetch_add(1);
            }
        });

        std::mt19937 random(11);
        // Three seconds of it, and on a slow machine until each kind of event
        // has happened often enough to count.
        const auto start = std::chrono::steady_clock::now();
        auto enough = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - start > testing_support::kPatience) return true;
            return now - start >= 3s && blocks.load() > 1000 && restores > 0 && edits > 20 &&
                   publications > 5;
        };
        while (!enough()) {
            switch (random() % 12) {
            case 0:
            case 1:
                e.click(kClicks[random() % std::size(kClicks)]);
                break;
            case 2: { // a dial drag: one recorded step, then moves
                const int dial = int(random() % kDials);
                for (int step = 0; step < 5; ++step)
                    e.change(
                        [&](Patch& p, SourceRef&) { p.dials[dial] = float(random() % 101) / 100; },
                        step == 0);
                break;
            }
            case 3:
                e.undo();
                break;
            case 4: { // a typed tempo
                const double tempo = 250 + double(random() % 5000) / 100;
                e.change(
                    [tempo](Patch& p, SourceRef&) {
                        p.tempo = tempo;
                        p.followHost = false;
                    },
                    true);
                break;
            }
            case 5: { // a restore renders while holding the lock: rarer
                if (random() % 3) break;
                size_t at = 0;
                const Bytes& s = saved[random() % 2];
                if (e.restore(reader(s, at, random() % 2 ? 100 : 65536))) ++restores;
                break;
            }
            case 6:
                e.mix.exchange(double(random() % 11) / 10);
                e.level.exchange(double(random() % 11) / 10);
                break;
            case 7:
                e.preview.exchange(random() % 2 == 0);
                e.hostPlay.exchange(random() % 2 ? 1.0 : 0.0);
                e.bypass.exchange(random() % 9 == 0 ? 1.0 : 0.0);
                break;
            case 8: { // the panel's look at the engine
                const Snapshot s = e.snapshot();
                if (s.loop) sized = sized && !s.loop->frames.empty();
                (void)e.playhead.load();
                (void)e.hostTempo.load();
                break;
            }
            case 9:
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                break;
            case 10:
            case 11: { // a main-thread publication, as a restore makes, without the render
                const SourceRef src = e.snapshot().source;
                auto loop = makeLoop(std::vector<Frame>(500 + random() % 3000, Frame{0.1f, -0.1f}),
                                     1'000'000 + edits, 1 + random() % 2, random() % 2, src,
                                     dryGainOf(*src));
                EngineProbe::publish(e, std::move(loop));
                ++publications;
                break;
            }
            }
            ++edits;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done.store(true);
        audio.join();

        e.change([](Patch& p, SourceRef&) { p.followHost = false; }, false);
        ASSERT_TRUE(settle(e));
        const Snapshot s = e.snapshot();
        ASSERT_TRUE(s.loop);
        EXPECT_EQ(s.loop->revision, e.requested.load());
        const Patch& a = s.loop->patch;
        EXPECT_EQ(a.mode, s.patch.mode);
        EXPECT_EQ(a.bars, s.patch.bars);
        EXPECT_EQ(a.tempo, s.patch.tempo);
        EXPECT_EQ(a.seed, s.patch.seed);
        EXPECT_EQ(std::memcmp(a.dials, s.patch.dials, sizeof a.dials), 0);
        EXPECT_EQ(std::memcmp(a.barSeeds, s.patch.barSeeds, sizeof a.barSeeds), 0);
        EXPECT_EQ(a.order(), s.patch.order());
        EXPECT_EQ(s.loop->source, s.source);
    }
    RecordProperty("blocks", std::to_string(blocks.load()));
    RecordProperty("edits", std::to_string(edits));
    RecordProperty("restores", std::to_string(restores));
    RecordProperty("loops", std::to_string(LoopTally::made.load() - made));
    EXPECT_TRUE(finite);
    EXPECT_TRUE(sized);
    EXPECT_GT(blocks.load(), 1000u);
    EXPECT_GT(restores, 0u);
    EXPECT_GT(edits, 20u);
    EXPECT_GT(publications, 5u);
    EXPECT_EQ(LoopTally::made.load() - made, LoopTally::freed.load() - freed);
}
