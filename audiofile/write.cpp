/*
 * Names an exported loop and sends its WAV bytes to a file or an open descriptor. Both ways out
 * share one encoder, which hands over the header and then the frames in order, and stops as soon
 * as the writer returns false. Running out of memory before the writer takes over is reported as a
 * reason, not thrown.
 */
#include "audiofile/write.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audiofile/location.hpp"
#include "audiofile/replace.hpp"
#include "audiofile/wave.hpp"

namespace tl {

std::string exportName(const Patch& patch) {
    // The tempo goes through to_chars, which ignores the process locale (a host
    // may have set one whose decimal mark is a comma).
    char tempo[64];
    // One byte stays free for the terminator; a tempo that does not fit leaves its part of the
    // name empty.
    auto [end, failure] =
        std::to_chars(tempo, tempo + sizeof tempo - 1, patch.tempo, std::chars_format::fixed, 2);
    *(failure == std::errc() ? end : tempo) = '\0';
    const char* style = patch.mode < 4 ? modes[patch.mode] : "Unknown";
    char name[160];
    std::snprintf(name, sizeof name, "MIRL TESK 1.0-%s-%db-%sbpm-%06u.wav", style, int(patch.bars),
                  tempo, unsigned(patch.seed));
    return name;
}

namespace {

// In pieces: a long loop's file need not be held whole in memory.
Pieces encoding(const Loop& loop, double mix, double level) {
    // The loop is held by reference, so it must outlive the returned function; both callers use it
    // up within their own call.
    return [&loop, mix, level](const PieceWriter& put) {
        uint8_t header[44];
        waveHeader(loop, header);
        if (!put(header, sizeof header)) return false;
        constexpr size_t kPiece = 1 << 19; // frames
        const size_t n = loop.frames.size();
        // One buffer serves every piece: 600000 frames go out as 524288 and then 75712, the second
        // filling only the first 454272 bytes.
        std::vector<uint8_t> piece(std::min(n, kPiece) * 6);
        for (size_t at = 0; at < n; at += kPiece) {
            const size_t end = std::min(n, at + kPiece);
            waveFrames(loop, mix, level, at, end, piece.data());
            if (!put(piece.data(), (end - at) * 6)) return false;
        }
        return true;
    };
}

} // namespace

Written writeURL(const Loop& loop, double mix, double level, const std::string& location) {
    try {
        std::optional<std::string> path = localPath(location);
        if (!path) return {"Not a local file"};
        return writeFile(*path, encoding(loop, mix, level));
    } catch (const std::bad_alloc&) {
        return {std::strerror(ENOMEM)};
    }
}

Written writeStream(const Loop& loop, double mix, double level, int fd) {
    try {
        return writeInto(fd, encoding(loop, mix, level));
    } catch (const std::bad_alloc&) {
        return {std::strerror(ENOMEM)};
    }
}

} // namespace tl
