#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/records.hpp"

using namespace tl;

namespace {
std::vector<int> first(const Patch::Order& order, uint32_t n) {
    return std::vector<int>(order.begin(), order.begin() + n);
}

bool permutation(const Patch::Order& order, uint32_t n) {
    std::vector<int> v = first(order, n);
    std::sort(v.begin(), v.end());
    for (uint32_t i = 0; i < n; ++i)
        if (v[i] != int(i)) return false;
    return std::all_of(order.begin() + n, order.end(), [](uint8_t b) { return b == 0; });
}
} // namespace

TEST(Order, DerivedFromSeed) {
    Patch p;
    EXPECT_EQ(first(p.order(), 4), (std::vector<int>{2, 0, 3, 1}));
    p.bars = 8;
    EXPECT_EQ(first(p.order(), 8), (std::vector<int>{4, 3, 2, 7, 0, 5, 6, 1}));
    p.bars = 1;
    EXPECT_EQ(first(p.order(), 16), std::vector<int>(16, 0));
    // A stored order is used as stored, but never passes on bytes beyond the bar count.
    Patch stored;
    const uint8_t o[] = {3, 0, 2, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    std::copy(o, o + 16, stored.storedOrder);
    stored.storedCount = 4;
    EXPECT_EQ(first(stored.order(), 16), (std::vector<int>{3, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    for (uint32_t bars : {2u, 4u, 8u, 16u})
        for (uint32_t seed : {1u, 77u, 999999u}) EXPECT_TRUE(permutation(derivedOrder(seed, bars), bars));
}

TEST(Generate, StoresOrderAndClearsFreeSeeds) {
    Patch p;
    p.generate(271828);
    EXPECT_EQ(p.storedCount, 4u);
    EXPECT_EQ(first(p.order(), 4), (std::vector<int>{2, 0, 3, 1}));

    Patch one;
    one.bars = 1;
    one.generate(5);
    EXPECT_EQ(one.storedCount, 1u);
    EXPECT_EQ(one.storedOrder[0], 0);

    Patch locked;
    locked.bars = 8;
    locked.barLocks = 1u << 2;
    locked.barSeeds[2] = 42;
    locked.barSeeds[3] = 43;
    locked.sectioned = false;
    const Patch::Order before = locked.order();
    for (uint32_t s : {1u, 2u, 3u, 500000u}) {
        Patch q = locked;
        q.generate(s);
        EXPECT_EQ(q.order()[2], before[2]) << s;
        EXPECT_TRUE(permutation(q.order(), 8));
        EXPECT_EQ(q.barSeeds[2], 42u);
        EXPECT_EQ(q.barSeeds[3], 0u);
        EXPECT_TRUE(q.sectioned);
        EXPECT_EQ(q.seed, s);
    }
}

TEST(Gyrate, RespectsLocksAndChangesOrder) {
    Patch all;
    all.barLocks = 0xF;
    Patch same = all;
    all.gyrate(1234);
    EXPECT_EQ(std::memcmp(&all, &same, sizeof all), 0) << "everything locked: nothing changes";

    Patch single;
    single.barLocks = 0b1011;  // bar 2 is the only free bar
    single.gyrate(1234);
    EXPECT_EQ(single.seed, 1234u);

    Patch p;
    const Patch::Order before = p.order();
    p.gyrate(p.seed);  // the current seed is skipped without generating
    EXPECT_NE(p.seed, 271828u);
    EXPECT_NE(p.order(), before);
    EXPECT_TRUE(permutation(p.order(), 4));

    for (uint32_t r = 1; r < 200; ++r) {
        Patch q;
        q.bars = 2;
        const Patch::Order b2 = q.order();
        q.gyrate(r);
        EXPECT_NE(q.order(), b2) << r;
    }
}

TEST(Shuffle, StaysNearDefaultsAndSkipsLocks) {
    for (uint32_t seed = 1; seed < 300; ++seed) {
        Patch p;
        p.mode = seed % 4;
        p.dialLocks = 1u << 5;
        p.dials[5] = 0.123f;
        p.shuffle(seed);
        EXPECT_EQ(p.dials[5], 0.123f);
        for (int i = 0; i < kDials; ++i) {
            if (i == 5) continue;
            if (i == Pitch) {
                EXPECT_TRUE(p.dials[i] == 0.0f || p.dials[i] == 0.5f || p.dials[i] == 1.0f);
                continue;
            }
            EXPECT_GE(p.dials[i], 0.0f);
            EXPECT_LE(p.dials[i], 1.0f);
            EXPECT_LE(std::fabs(p.dials[i] - presets[p.mode][i]), 0.26f + 1e-6f);
        }
    }
}

TEST(Style, LoadsDefaultsOfUnlockedDials) {
    Patch p;
    p.dialLocks = 1u << 9;
    p.dials[9] = 0.01f;
    p.style(2);
    EXPECT_EQ(p.mode, 2u);
    for (int i = 0; i < kDials; ++i) EXPECT_EQ(p.dials[i], i == 9 ? 0.01f : presets[2][i]) << i;
}
