#include <gtest/gtest.h>

#include <cstring>

#include "host/minimal_host.hpp"

namespace {

using host::UnitRef;

std::vector<uint8_t> saved(tlvst::Unit& unit, int32_t piece = 100) {
    host::Stream stream(piece);
    EXPECT_EQ(unit.store(&stream), mv::kResultOk);
    EXPECT_LE(stream.largest, 65536);
    return stream.bytes;
}

TEST(State, StoresThroughAStreamThatMovesAHundredBytesAtATime) {
    UnitRef unit;
    unit->assign(100, 0.25);
    unit->assign(103, 1.0);
    host::Stream stream(100);
    ASSERT_EQ(unit->store(&stream), mv::kResultOk);
    ASSERT_GT(stream.bytes.size(), 212u);
    EXPECT_EQ(std::memcmp(stream.bytes.data(), "XTL1", 4), 0);
    EXPECT_GT(stream.calls, int(stream.bytes.size() / 100)); // short writes were continued
    EXPECT_LE(stream.largest, 65536);

    // The same bytes whatever the stream's piece size.
    EXPECT_EQ(saved(*unit, 1 << 20), stream.bytes);
}

TEST(State, RestoresWhatWasStoredAndStoresItAgainUnchanged) {
    UnitRef from;
    from->assign(100, 0.25);
    from->assign(101, 0.5);
    from->assign(102, 1.0);
    const std::vector<uint8_t> bytes = saved(*from);

    UnitRef to;
    to->engine.preview.store(true);
    host::Stream stream(100);
    stream.bytes = bytes;
    ASSERT_EQ(to->restore(&stream), mv::kResultOk);
    EXPECT_EQ(to->value(100), 0.25);
    EXPECT_EQ(to->value(101), 0.5);
    EXPECT_EQ(to->value(102), 1.0);
    EXPECT_EQ(to->value(103), 0.0);
    EXPECT_FALSE(to->engine.preview.load());
    EXPECT_EQ(saved(*to), bytes);
    EXPECT_TRUE(host::waitForPublished(to->engine)); // the worker renders it
}

TEST(State, RefusesDamagedStreamsAndChangesNothing) {
    UnitRef from;
    from->assign(100, 0.25);
    const std::vector<uint8_t> bytes = saved(*from);

    UnitRef to;
    const std::vector<uint8_t> before = saved(*to);
    for (size_t cut : {size_t(0), size_t(3), size_t(150), bytes.size() / 2, bytes.size() - 1}) {
        host::Stream stream(100);
        stream.bytes.assign(bytes.begin(), bytes.begin() + long(cut));
        EXPECT_EQ(to->restore(&stream), mv::kResultFalse) << cut;
    }
    std::vector<uint8_t> wrong = bytes;
    wrong[0] = 'Y';
    host::Stream stream(100);
    stream.bytes = wrong;
    EXPECT_EQ(to->restore(&stream), mv::kResultFalse);
    EXPECT_EQ(to->value(100), 1.0);
    EXPECT_EQ(saved(*to), before);
}

TEST(State, ReportsAStreamThatStopsTakingBytes) {
    UnitRef unit;
    host::Stream stream(100);
    stream.writeLimit = 1000;
    EXPECT_EQ(unit->store(&stream), mv::kResultFalse);
    EXPECT_EQ(unit->store(nullptr), mv::kInvalidArgument);
    EXPECT_EQ(unit->restore(nullptr), mv::kInvalidArgument);
}

} // namespace

namespace {

// A unit waits with its default patch for the host: a state restored before
// activation is the only render, and activation without one starts the default.
// Restores render on the worker.
TEST(State, TheDefaultPatchWaitsForActivation) {
    UnitRef from;
    from->assign(100, 0.25);
    const std::vector<uint8_t> bytes = saved(*from);

    UnitRef restored, fresh;
    EXPECT_EQ(restored->engine.live.load(), nullptr);
    EXPECT_EQ(fresh->engine.live.load(), nullptr);
    host::Stream stream(100);
    stream.bytes = bytes;
    ASSERT_EQ(restored->restore(&stream), mv::kResultOk);
    EXPECT_EQ(restored->engine.requested.load(), 2u); // the default's revision never rendered
    ASSERT_TRUE(host::waitForPublished(restored->engine));
    EXPECT_EQ(restored->engine.live.load()->revision, 2u);

    EXPECT_TRUE(fresh->engine.deferred.load());
    ASSERT_EQ(fresh->activate(1), mv::kResultOk);
    EXPECT_FALSE(fresh->engine.deferred.load());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fresh->engine.live.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(fresh->engine.live.load(), nullptr);
    fresh->activate(0);
}

} // namespace
