#pragma once
// Small sound files written on the spot, in a folder removed afterwards.
// Paths are UTF-8 strings, whatever the system's own encoding of paths.
#ifdef _WIN32
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fixture {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
#ifdef _WIN32
        std::random_device random;
        do
            path =
                std::filesystem::temp_directory_path() / ("tesk-test-" + std::to_string(random()));
        while (!std::filesystem::create_directory(path));
#else
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tesk-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const {
        const std::u8string text = (path / std::u8string(name.begin(), name.end())).u8string();
        return std::string(text.begin(), text.end());
    }
    // The folder as the path of a file:// URI: "/tmp/x", or "/C:/Users/x" on Windows.
    std::string uriPath() const {
        const std::string p = path.generic_string();
        return p.front() == '/' ? p : "/" + p;
    }
};

// A device that reads as empty, which is no audio file.
#ifdef _WIN32
inline const char* const kNullDevice = "NUL";
#else
inline const char* const kNullDevice = "/dev/null";
#endif

// Sample c of frame i.
using Signal = std::function<float(long i, int c)>;

inline float tone(long i, int c) {
    return 0.5f * std::sin(0.01f * float(i) + float(c));
}

// Writes `frames` frames of `signal`; `format` is a libsndfile major|minor format.
inline bool writeSound(const std::string& path, int format, int channels, int rate, long frames,
                       const Signal& signal = tone) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
#ifdef _WIN32
    SNDFILE* file = sf_wchar_open(
        std::filesystem::path(std::u8string(path.begin(), path.end())).wstring().c_str(), SFM_WRITE,
        &info);
#else
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
#endif
    if (!file) return false;
    std::vector<float> block;
    constexpr long kChunk = 4096;
    for (long start = 0; start < frames; start += kChunk) {
        long count = std::min(kChunk, frames - start);
        block.resize(size_t(count * channels));
        for (long i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                block[size_t(i * channels + c)] = signal(start + i, c);
        if (sf_writef_float(file, block.data(), count) != count) {
            sf_close(file);
            return false;
        }
    }
    return sf_close(file) == 0;
}

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kAiff16 = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

// Whether this build's libsndfile has FLAC (a build without the Xiph libraries has not).
inline bool flacKnown() {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO format{};
        format.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format);
        if (format.format == SF_FORMAT_FLAC) return true;
    }
    return false;
}

} // namespace fixture
