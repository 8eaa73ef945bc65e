#include "host/stream.hpp"

namespace tlvst {

// `moved` starts at 0, so a stream that reports success without a count moves
// nothing and ends the transfer.

tl::Reader readerOf(mv::Stream* stream) {
    return tl::chunkedReader([stream](void* buffer, int32_t count, int32_t& moved) {
        moved = 0;
        return stream->read(buffer, count, &moved) == mv::kResultOk;
    });
}

tl::Writer writerOf(mv::Stream* stream) {
    return tl::chunkedWriter([stream](const void* bytes, int32_t count, int32_t& moved) {
        moved = 0;
        // The published write takes a non-const buffer; hosts only read it.
        return stream->write(const_cast<void*>(bytes), count, &moved) == mv::kResultOk;
    });
}

} // namespace tlvst
