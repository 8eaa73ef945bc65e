#pragma once
// Moving whole byte ranges through a host stream that may move fewer bytes per call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tl {

constexpr size_t kTransferChunk = 65536;

// One call of a stream: moves at most `count` bytes and reports how many in
// `moved`; false when the stream reports an error.
using ReadCall = std::function<bool(void* buffer, int32_t count, int32_t& moved)>;
using WriteCall = std::function<bool(const void* bytes, int32_t count, int32_t& moved)>;

// Whole transfers, as the state reader and writer use them: true only when
// exactly `count` bytes were moved.
using Reader = std::function<bool(void* buffer, size_t count)>;
using Writer = std::function<bool(const void* bytes, size_t count)>;

// Calls of at most 64 KiB, continuing short transfers; a call that fails,
// moves nothing or reports more than asked ends the transfer with false.
Reader chunkedReader(ReadCall call);
Writer chunkedWriter(WriteCall call);

// Whole transfers in memory: a writer that appends to `bytes`, and a reader
// that hands out `size` bytes at `data` in order and refuses to read past them.
// Both keep only what they are given, which must outlive them.
Writer appendingTo(std::vector<uint8_t>& bytes);
Reader readingFrom(const uint8_t* data, size_t size);

} // namespace tl
