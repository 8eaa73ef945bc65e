// The 64 KiB transfer rule over a host stream.
#include "engine/transfer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tl {

namespace {

// Moves `count` bytes in calls of at most kTransferChunk; a short call is
// continued, a failed, empty or overlong one ends the transfer.
template <class Byte, class Call> bool transfer(const Call& call, Byte* at, size_t count) {
    while (count > 0) {
        const int32_t ask = int32_t(std::min(count, kTransferChunk));
        int32_t moved = 0;
        if (!call(at, ask, moved) || moved <= 0 || moved > ask) return false;
        at += moved;
        count -= size_t(moved);
    }
    return true;
}

} // namespace

Reader chunkedReader(ReadCall call) {
    return [call = std::move(call)](void* buffer, size_t count) {
        return transfer(call, static_cast<unsigned char*>(buffer), count);
    };
}

Writer chunkedWriter(WriteCall call) {
    return [call = std::move(call)](const void* bytes, size_t count) {
        return transfer(call, static_cast<const unsigned char*>(bytes), count);
    };
}

Writer appendingTo(std::vector<uint8_t>& bytes) {
    return [&bytes](const void* data, size_t count) {
        const auto* b = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), b, b + count);
        return true;
    };
}

Reader readingFrom(const uint8_t* data, size_t size) {
    return [data, size, at = size_t(0)](void* buffer, size_t count) mutable {
        if (count > size - at) return false;
        if (count > 0) std::memcpy(buffer, data + at, count);
        at += count;
        return true;
    };
}

} // namespace tl
