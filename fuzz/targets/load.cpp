// Arbitrary bytes as an audio file: the import must refuse or accept them cleanly.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "audiofile/load.hpp"
#include "seeds.hpp"

namespace {

// One in-memory file per process, rewritten for every input.
int scratch() {
    static int fd = memfd_create("tesk-fuzz-load", MFD_CLOEXEC);
    return fd;
}

void le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s += char(v >> (8 * i));
}
void be(std::string& s, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        s += char(v >> (8 * i));
}

// A short chirp, loud enough to pass the import.
int16_t tone(int i) {
    return int16_t(12000.0 * std::sin(0.002 * i * i / 64.0 + 0.05 * i));
}

std::string wav(int channels, uint32_t rate, int frames, int format = 1, int bits = 16) {
    const uint32_t align = uint32_t(channels * bits / 8), data = align * uint32_t(frames);
    std::string s = "RIFF";
    le(s, 36 + data, 4);
    s += "WAVEfmt ";
    le(s, 16, 4);
    le(s, uint32_t(format), 2);
    le(s, uint32_t(channels), 2);
    le(s, rate, 4);
    le(s, rate * align, 4);
    le(s, align, 2);
    le(s, uint32_t(bits), 2);
    s += "data";
    le(s, data, 4);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            if (format == 3) {
                float f = float(tone(i + 7 * c)) / 32768.0f;
                uint32_t u;
                std::memcpy(&u, &f, 4);
                le(s, u, 4);
            } else {
                le(s, uint16_t(tone(i + 7 * c)), 2);
            }
        }
    return s;
}

// AIFF with 16-bit samples; the rate is an 80-bit float (48000 or 44100 here).
std::string aiff(int channels, uint32_t rate, int frames) {
    const uint32_t data = uint32_t(channels * 2 * frames);
    std::string s = "FORM";
    be(s, 4 + 26 + 16 + data, 4);
    s += "AIFFCOMM";
    be(s, 18, 4);
    be(s, uint32_t(channels), 2);
    be(s, uint32_t(frames), 4);
    be(s, 16, 2);
    be(s, 0x400E, 2); // exponent for rates in 32768 .. 65535
    be(s, rate << 16, 4);
    be(s, 0, 4);
    s += "SSND";
    be(s, 8 + data, 4);
    be(s, 0, 4);
    be(s, 0, 4);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            be(s, uint16_t(tone(i + 7 * c)), 2);
    return s;
}

} // namespace

std::vector<std::string> fuzzSeeds() {
    std::string truncated = wav(2, 48000, 200);
    truncated.resize(30);
    std::string shortData = wav(1, 48000, 400);
    shortData.resize(300);
    return {
        wav(1, 48000, 300),
        wav(2, 48000, 300),
        wav(2, 44100, 300),
        wav(1, 22050, 200, 3, 32), // float samples, resampled
        wav(3, 48000, 100),        // refused: three channels
        wav(1, 48000, 40),         // refused: too short
        aiff(1, 48000, 300),
        aiff(2, 44100, 300),
        truncated,
        shortData,
        "",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = scratch();
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) return 0;
        done += size_t(n);
    }
    std::string error;
    tl::SourceRef source = tl::loadURL("/proc/self/fd/" + std::to_string(fd), &error);
    // Either a prepared source within bounds or a message, never both or neither.
    if (source ? (!error.empty() || source->frames.size() < tl::kMinFrames ||
                  source->frames.size() > tl::kMaxFrames)
               : error.empty())
        __builtin_trap();
    return 0;
}
