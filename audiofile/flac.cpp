/*
 * Encodes a loop as FLAC entirely in memory, then hands the finished bytes to writeFile, so a
 * failed encoding never touches the target. encode drives libsndfile through callbacks that share
 * one Memory, a byte vector with a current position. It fetches 24-bit codes from waveFrames in
 * pieces, widens them to ints and feeds those to the encoder. The bytes are complete only once
 * sf_close has succeeded.
 */
#include "audiofile/flac.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audiofile/location.hpp"
#include "audiofile/replace.hpp"
#include "audiofile/wave.hpp"

namespace tl {
namespace {

// The encoder seeks back to finish its header, so it writes into memory.
struct Memory {
    std::vector<uint8_t> bytes;
    sf_count_t at = 0;
};

sf_count_t memoryLength(void* user) {
    return sf_count_t(static_cast<Memory*>(user)->bytes.size());
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? memoryLength(user) : 0;
    if (base + offset < 0) return -1;
    return m->at = base + offset;
}

sf_count_t memoryRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    // A seek may leave the position past the end; the difference is then negative and the clamp
    // makes it a read of 0 bytes.
    sf_count_t n = std::clamp<sf_count_t>(memoryLength(user) - m->at, 0, count);
    if (n > 0) std::memcpy(ptr, m->bytes.data() + m->at, size_t(n));
    m->at += n;
    return n;
}

sf_count_t memoryWrite(const void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    // Grows only when the write passes the end, so going back to patch the header keeps what
    // follows it; a gap left by a seek is filled with zeros.
    if (size_t(m->at + count) > m->bytes.size()) m->bytes.resize(size_t(m->at + count));
    std::memcpy(m->bytes.data() + m->at, ptr, size_t(count));
    m->at += count;
    return count;
}

sf_count_t memoryTell(void* user) {
    return static_cast<Memory*>(user)->at;
}

bool encode(const Loop& loop, double mix, double level, Memory& memory, std::string& why) {
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    info.samplerate = int(kRate);
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) {
        why = sf_strerror(nullptr);
        return false;
    }
    // The WAV's 24-bit codes, handed over in the top bits of ints.
    constexpr size_t kPiece = 1 << 16; // frames
    const size_t n = loop.frames.size();
    std::vector<uint8_t> bytes(std::min(n, kPiece) * 6);
    std::vector<int> samples(std::min(n, kPiece) * 2);
    bool ok = true;
    for (size_t at = 0; ok && at < n; at += kPiece) {
        const size_t end = std::min(n, at + kPiece);
        waveFrames(loop, mix, level, at, end, bytes.data());
        const size_t count = (end - at) * 2;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* b = &bytes[3 * i];
            // Lowest byte first: 03 02 01 becomes 0x01020300, with the low 8 bits zero.
            samples[i] = int(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24);
        }
        ok = sf_write_int(file, samples.data(), sf_count_t(count)) == sf_count_t(count);
    }
    if (!ok) why = sf_strerror(file);
    // The close stands first in the test so that it runs even after a failed write. If only the
    // close fails, why stays empty and the caller supplies its own text.
    return sf_close(file) == 0 && ok;
}

} // namespace

Written writeFlacURL(const Loop& loop, double mix, double level, const std::string& location) {
    try {
        std::optional<std::string> path = localPath(location);
        if (!path) return {"not a local file"};
        Memory memory;
        std::string why;
        if (!encode(loop, mix, level, memory, why)) return {why.empty() ? "encoding failed" : why};
        return writeFile(*path, memory.bytes.data(), memory.bytes.size());
    } catch (...) {
        return {"out of memory"};
    }
}

} // namespace tl
