// The 64 KiB transfer rule over a host stream.
#include "engine/transfer.hpp"

#include <algorithm>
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

} // namespace tl
