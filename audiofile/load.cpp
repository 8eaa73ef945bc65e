#include "audiofile/load.hpp"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "audiofile/location.hpp"
#include "audiofile/reading.hpp"

namespace tl {
namespace {

constexpr size_t kBlock = 8192; // frames per read
constexpr int kMaxChannels = 2;
// No recording is made faster; beyond it a hostile header could make the
// resampler grind through a large file for nothing.
constexpr int kMaxRate = 768000;

const char* const kUnreadable = "Choose a readable WAV or AIFF file.";
const char* const kChannels = "Use mono or stereo audio.";
const char* const kConvert = "This format cannot be converted. Try a PCM WAV.";
const char* const kDecode = "Audio decoding failed. Try a different file.";
const char* const kDamaged = "This sample is silent, too short or damaged.";
const char* const kUnnamed = "Imported audio";

// The decoder reads through our own descriptor, so that opening, type checks
// and closing stay in one place whatever the decoder does on failure.
sf_count_t ioLength(void* user) {
    return fileSize(*static_cast<int*>(user));
}
sf_count_t ioSeek(sf_count_t offset, int whence, void* user) {
    return fileSeek(*static_cast<int*>(user), offset, whence);
}
sf_count_t ioRead(void* ptr, sf_count_t count, void* user) {
    return fileRead(*static_cast<int*>(user), ptr, count);
}
sf_count_t ioWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t ioTell(void* user) {
    return fileSeek(*static_cast<int*>(user), 0, SEEK_CUR);
}

// Owns everything opened for one import and releases it on every way out,
// including an allocation failure.
struct AutoClose {
    int fd = -1;
    SNDFILE* file = nullptr;
    soxr_t resampler = nullptr;
    AutoClose() = default;
    AutoClose(const AutoClose&) = delete;
    AutoClose& operator=(const AutoClose&) = delete;
    ~AutoClose() {
        if (resampler) soxr_delete(resampler);
        if (file) sf_close(file);
        if (fd >= 0) fileClose(fd);
    }
};

// The file's audio at 48 kHz, interleaved with its own channel count, in
// blocks of at most kBlock frames. A file at 48 kHz passes through untouched.
struct Stream {
    SNDFILE* file = nullptr;
    soxr_t resampler = nullptr; // null: no conversion
    int channels = 1;
    float input[kBlock * kMaxChannels];
    float block[kBlock * kMaxChannels]; // the last block delivered
    size_t inputFrames = 0;
    size_t inputUsed = 0;
    bool ended = false; // the decoder has delivered its last frame

    // Frames now in `block`; 0 at the end, -1 on error.
    long next() {
        float* out = block;
        if (!resampler) return decode(out);
        size_t filled = 0;
        while (filled < kBlock) {
            if (inputUsed == inputFrames && !ended) {
                long n = decode(input);
                if (n < 0) return -1;
                inputFrames = size_t(n);
                inputUsed = 0;
                ended = n == 0;
            }
            size_t used = 0, made = 0;
            // A null input tells the resampler that no more is coming, so it flushes.
            const float* in = ended ? nullptr : input + inputUsed * size_t(channels);
            if (soxr_process(resampler, in, inputFrames - inputUsed, &used,
                             out + filled * size_t(channels), kBlock - filled, &made))
                return -1;
            inputUsed += used;
            filled += made;
            if (ended && made == 0) break;
        }
        return long(filled);
    }

    long decode(float* out) {
        sf_count_t n = sf_readf_float(file, out, sf_count_t(kBlock));
        // The decoder clears its error at every read, and may report one with
        // a full block (a FLAC stream that lost sync), so ask after each.
        if (n < 0 || sf_error(file) != SF_ERR_NO_ERROR) return -1;
        return long(n);
    }
};

SourceRef refuse(std::string* error, const char* message) {
    if (error) *error = message;
    return nullptr;
}

} // namespace

std::vector<const char*> loadMessages() {
    return {kUnreadable, kChannels, kConvert, kDecode, kDamaged};
}

SourceRef loadURL(const std::string& location, std::string* error) {
    std::optional<std::string> path = localPath(location);
    if (!path) return refuse(error, kUnreadable);

    AutoClose open;
    // Folders, pipes and devices are no audio files (and a pipe would block).
    open.fd = openRegular(*path);
    if (open.fd < 0) return refuse(error, kUnreadable);

    SF_VIRTUAL_IO io{ioLength, ioSeek, ioRead, ioWrite, ioTell};
    SF_INFO info{};
    open.file = sf_open_virtual(&io, SFM_READ, &info, &open.fd);
    // The decoder's own errors name no stage, so every refusal to open counts
    // as an unreadable file.
    if (!open.file) return refuse(error, kUnreadable);

    if (info.channels != 1 && info.channels != 2) return refuse(error, kChannels);

    if (info.samplerate <= 0 || info.samplerate > kMaxRate) return refuse(error, kConvert);
    if (info.samplerate != kRate) {
        soxr_error_t failure = nullptr;
        soxr_io_spec_t spec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // Double precision inside, so that every processor converts alike (its
        // float engine rounds differently on each, up to -121 dB apart).
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_DOUBLE_PRECISION);
        open.resampler = soxr_create(double(info.samplerate), double(kRate),
                                     unsigned(info.channels), &failure, &spec, &quality, nullptr);
        if (!open.resampler || failure) return refuse(error, kConvert);
    }

    auto source = std::make_shared<Source>();
    std::string name = lastComponent(*path);
    source->name = name.empty() ? kUnnamed : name;

    // Reserve what the header promises (bounded by the cap), so a full 30 s
    // source does not end up in an array twice its size.
    double expected = double(info.frames) * double(kRate) / double(info.samplerate);
    double bound = double(kMaxFrames + kBlock);
    source->frames.reserve(size_t(std::clamp(expected + double(kBlock), 0.0, bound)));

    auto stream = std::make_unique<Stream>();
    stream->file = open.file;
    stream->resampler = open.resampler;
    stream->channels = info.channels;
    const float* block = stream->block;
    std::vector<Frame>& frames = source->frames;
    while (frames.size() <= kMaxFrames) {
        long count = stream->next();
        if (count < 0) return refuse(error, kDecode);
        if (count == 0) break;
        size_t start = frames.size();
        frames.resize(start + size_t(count));
        Frame* to = frames.data() + start;
        if (info.channels == 1) {
            for (long i = 0; i < count; ++i)
                to[i] = {block[i], block[i]};
        } else {
            for (long i = 0; i < count; ++i)
                to[i] = {block[2 * i], block[2 * i + 1]};
        }
    }
    if (frames.size() > kMaxFrames) {
        frames.resize(kMaxFrames);
        source->truncated = true;
    }

    if (!source->prepare()) return refuse(error, kDamaged);
    return source;
}

} // namespace tl
