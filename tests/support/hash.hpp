#pragma once
// FNV-1a 64 over the bytes of a loop's float samples: the fingerprint that
// pinned hashes and benchmark labels use to show two loops are the same; and
// the plain comparison of two runs of frames, bit for bit.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/records.hpp"

namespace testing_support {

inline uint64_t fnv(std::span<const tl::Frame> frames) {
    uint64_t h = 14695981039346656037ull;
    for (const tl::Frame& f : frames)
        for (float v : {f.left, f.right}) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int i = 0; i < 4; ++i) {
                h ^= (bits >> (8 * i)) & 0xFF;
                h *= 1099511628211ull;
            }
        }
    return h;
}

inline bool sameBits(std::span<const tl::Frame> a, std::span<const tl::Frame> b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(tl::Frame)) == 0;
}

} // namespace testing_support
