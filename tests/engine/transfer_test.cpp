#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "engine/transfer.hpp"

using namespace tl;

namespace {

constexpr int32_t kAll = INT32_MIN; // the call moves as many bytes as asked

// One answer of a scripted stream call: its result and how many bytes it claims.
struct Answer {
    bool ok;
    int32_t moved;
};

// A stream that answers from a script and records what each call asked for.
struct Script {
    std::vector<Answer> answers;
    std::vector<int32_t> asked;
    size_t next = 0;

    bool answer(int32_t count, int32_t& moved) {
        asked.push_back(count);
        Answer a = next < answers.size() ? answers[next++] : Answer{true, kAll};
        moved = a.moved == kAll ? count : a.moved;
        return a.ok;
    }
};

struct Case {
    const char* what;
    size_t count;
    std::vector<Answer> answers;
    bool result;
    std::vector<int32_t> asked;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"nothing to move makes no call", 0, {}, true, {}},
        {"a small field in one call", 12, {}, true, {12}},
        {"64 KiB calls, then the rest", 200000, {}, true, {65536, 65536, 65536, 3392}},
        {"short calls are continued",
         100000,
         {{true, 1000}, {true, 40000}},
         true,
         {65536, 65536, 59000}},
        {"an error ends it", 200000, {{true, kAll}, {false, kAll}}, false, {65536, 65536}},
        {"a call that moves nothing ends it", 10, {{true, 0}}, false, {10}},
        {"a negative count ends it", 10, {{true, -5}}, false, {10}},
        {"more than asked ends it", 10, {{true, 11}}, false, {10}},
        {"an error after all bytes moved still fails", 10, {{false, 10}}, false, {10}},
    };
    return all;
}

} // namespace

TEST(Transfer, CallsFollowTheChunkRuleBothWays) {
    for (const Case& c : cases()) {
        for (int writing = 0; writing < 2; ++writing) {
            SCOPED_TRACE(std::string(c.what) + (writing ? " (write)" : " (read)"));
            Script script;
            script.answers = c.answers;
            std::vector<unsigned char> source(c.count), sink(c.count);
            for (size_t i = 0; i < c.count; ++i)
                source[i] = (unsigned char)(i * 7 + 3);
            size_t done = 0;
            bool ok;
            if (writing) {
                Writer write = chunkedWriter([&](const void* bytes, int32_t count, int32_t& moved) {
                    bool r = script.answer(count, moved);
                    if (moved > 0 && moved <= count) {
                        std::memcpy(sink.data() + done, bytes, size_t(moved));
                        done += size_t(moved);
                    }
                    return r;
                });
                ok = write(source.data(), c.count);
            } else {
                Reader read = chunkedReader([&](void* buffer, int32_t count, int32_t& moved) {
                    bool r = script.answer(count, moved);
                    if (moved > 0 && moved <= count) {
                        std::memcpy(buffer, source.data() + done, size_t(moved));
                        done += size_t(moved);
                    }
                    return r;
                });
                ok = read(sink.data(), c.count);
            }
            EXPECT_EQ(ok, c.result);
            EXPECT_EQ(script.asked, c.asked);
            if (ok) {
                EXPECT_EQ(sink, source);
            }
        }
    }
}
TEST(Transfer, InMemoryWriterAppendsAndReaderStopsAtTheEnd) {
    std::vector<uint8_t> bytes;
    Writer write = appendingTo(bytes);
    const uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
    ASSERT_TRUE(write(a, 3) && write(b, 2) && write(b, 0));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    Reader read = readingFrom(bytes.data(), bytes.size());
    uint8_t got[4] = {};
    ASSERT_TRUE(read(got, 2));
    EXPECT_EQ(got[1], 2);
    EXPECT_FALSE(read(got, 4)); // three left
    ASSERT_TRUE(read(got, 3));
    EXPECT_EQ(got[2], 5);
    EXPECT_TRUE(read(got, 0));
    EXPECT_FALSE(read(got, 1));
}
