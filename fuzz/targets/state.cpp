// Arbitrary bytes as an instance state stream: a restore either succeeds or is
// refused with the engine exactly as it was.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/engine.hpp"
#include "seeds.hpp"

namespace {

// Renders longer than this are the renderer's business, not the reader's;
// such inputs are skipped to keep every run quick.
constexpr int64_t kMaxLoop = 100'000;

std::string saved(const tl::Engine& e) {
    std::string out;
    e.save([&](const void* b, size_t n) {
        out.append(static_cast<const char*>(b), n);
        return true;
    });
    return out;
}

// A valid stream with a short sine as its sample.
std::string valid(bool sectioned, uint32_t bars, double tempo, size_t frames) {
    tl::Engine e(true);
    e.change(
        [&](tl::Patch& p, tl::SourceRef& s) {
            auto sine = std::make_shared<tl::Source>();
            sine->name = "sine";
            sine->frames.resize(frames);
            for (size_t i = 0; i < frames; ++i)
                sine->frames[i] = {0.5f * std::sin(0.05f * float(i)),
                                   0.4f * std::cos(0.03f * float(i))};
            sine->prepare();
            s = sine;
            p.bars = bars;
            p.tempo = tempo;
            p.sectioned = sectioned;
            if (sectioned) p.generate(31337);
        },
        false);
    return saved(e);
}

uint32_t u32At(const uint8_t* d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
           uint32_t(d[at + 3]) << 24;
}

bool expensive(const uint8_t* data, size_t size) {
    if (size < 24) return false;
    const uint32_t bars = u32At(data, 12);
    double tempo;
    const uint64_t bits = uint64_t(u32At(data, 16)) | uint64_t(u32At(data, 20)) << 32;
    std::memcpy(&tempo, &bits, sizeof tempo);
    if (bars < 1 || bars > 16 || !(tempo >= 40 && tempo <= 300)) return false; // refused anyway
    return tl::loopFrames(bars, tempo) > kMaxLoop;
}

// One engine for the whole run, on a small sample so that saves are cheap.
tl::Engine& engine() {
    static tl::Engine e(true);
    static bool primed = [] {
        const std::string s = valid(true, 1, 300, 128);
        size_t at = 0;
        return e.restore([&](void* buffer, size_t n) {
            if (n > s.size() - at) return false;
            std::memcpy(buffer, s.data() + at, n);
            at += n;
            return true;
        });
    }();
    (void)primed;
    return e;
}

} // namespace

std::vector<std::string> fuzzSeeds() {
    return {valid(true, 1, 300, 64), valid(true, 2, 280, 700), valid(false, 1, 300, 200),
            valid(false, 2, 250, 1000)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (expensive(data, size)) return 0;
    tl::Engine& e = engine();
    static std::string before = saved(e);

    // A host stream that may also move fewer bytes than asked, as the input says.
    const size_t piece = size > 0 ? 1 + data[size - 1] % 97 : 1;
    size_t at = 0;
    tl::Reader read = tl::chunkedReader([&](void* buffer, int32_t count, int32_t& moved) {
        const size_t n = std::min({size_t(count), piece, size - at});
        if (n == 0) return false;
        std::memcpy(buffer, data + at, n);
        at += n;
        moved = int32_t(n);
        return true;
    });
    const bool ok = e.restore(read);
    const std::string after = saved(e);
    if (!ok) {
        if (after != before) std::abort(); // a refusal changed the engine
        return 0;
    }
    // The patch comes back as it was read (the cells are snapped, the audio may be
    // scaled), with order entries past the bar count as 0.
    const bool sectioned = u32At(data, 4) == 2;
    const size_t patchBytes = sectioned ? 168 : 152;
    std::string expected(reinterpret_cast<const char*>(data), patchBytes);
    if (sectioned)
        for (size_t b = u32At(data, 12); b < 16; ++b) expected[152 + b] = 0;
    if (after.compare(0, patchBytes, expected) != 0) std::abort();
    before = after;
    return 0;
}
