// The instance state stream "XTL1": patch, host parameter values and the source audio.
// Little-endian on every machine; each field is one transfer.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "engine/engine.hpp"
#include "engine/render.hpp"

namespace tl {

namespace {

constexpr uint32_t kMagic = 0x314C5458; // the bytes "XTL1"
constexpr uint32_t kLegacy = 1;         // bars share the whole source, no stored order
constexpr uint32_t kSectioned = 2;      // bars play their own sections, order stored
constexpr uint32_t kMaxName = 1024;     // bytes of the source name kept
constexpr size_t kFrameBytes = 8;       // left and right f32
constexpr int kCells = 4;               // Dry/Wet, Output, Host Play, Bypass

static_assert(sizeof(Frame) == kFrameBytes);

void put32(unsigned char* b, uint32_t v) {
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

uint32_t get32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Writes fields until one fails; later fields then make no call.
class Out {
  public:
    explicit Out(const Writer& write) : write_(write) {}
    bool ok() const { return ok_; }

    void bytes(const void* data, size_t count) {
        if (ok_ && count > 0) ok_ = write_(data, count);
    }
    void u32(uint32_t v) {
        unsigned char b[4];
        put32(b, v);
        bytes(b, sizeof b);
    }
    void f64(double v) {
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        unsigned char b[8];
        put32(b, uint32_t(bits));
        put32(b + 4, uint32_t(bits >> 32));
        bytes(b, sizeof b);
    }

  private:
    const Writer& write_;
    bool ok_ = true;
};

class In {
  public:
    explicit In(const Reader& read) : read_(read) {}

    bool bytes(void* data, size_t count) { return count == 0 || read_(data, count); }
    bool u32(uint32_t& v) {
        unsigned char b[4];
        if (!bytes(b, sizeof b)) return false;
        v = get32(b);
        return true;
    }
    bool f64(double& v) {
        unsigned char b[8];
        if (!bytes(b, sizeof b)) return false;
        v = std::bit_cast<double>(uint64_t(get32(b)) | uint64_t(get32(b + 4)) << 32);
        return true;
    }

  private:
    const Reader& read_;
};

void writeFrames(Out& out, const std::vector<Frame>& frames) {
    if constexpr (std::endian::native == std::endian::little) {
        out.bytes(frames.data(), frames.size() * kFrameBytes); // already the stream's layout
    } else {
        std::vector<unsigned char> bytes(frames.size() * kFrameBytes);
        for (size_t i = 0; i < frames.size(); ++i) {
            put32(&bytes[i * kFrameBytes], std::bit_cast<uint32_t>(frames[i].left));
            put32(&bytes[i * kFrameBytes + 4], std::bit_cast<uint32_t>(frames[i].right));
        }
        out.bytes(bytes.data(), bytes.size());
    }
}

// Reads the frames straight into place, then decodes each one where it lies.
bool readFrames(In& in, std::vector<Frame>& frames) {
    auto* bytes = reinterpret_cast<unsigned char*>(frames.data());
    if (!in.bytes(bytes, frames.size() * kFrameBytes)) return false;
    for (size_t i = 0; i < frames.size(); ++i) {
        const unsigned char* b = bytes + i * kFrameBytes;
        const uint32_t l = get32(b), r = get32(b + 4);
        frames[i] = Frame{std::bit_cast<float>(l), std::bit_cast<float>(r)};
    }
    return true;
}

double snapped(double v) {
    return v >= 0.5 ? 1.0 : 0.0;
}

// Everything before the source: the patch and the four cell values.
void writeHead(Out& out, const Patch& p, const double (&cells)[kCells]) {
    out.u32(kMagic);
    out.u32(p.sectioned ? kSectioned : kLegacy);
    out.u32(p.mode);
    out.u32(p.bars);
    out.f64(p.tempo);
    out.u32(p.seed);
    out.u32(p.dialLocks);
    out.u32(p.barLocks);
    out.u32(p.followHost ? 1 : 0);
    unsigned char block[4 * kMaxBars];
    for (int i = 0; i < kDials; ++i)
        put32(block + 4 * i, std::bit_cast<uint32_t>(p.dials[i]));
    out.bytes(block, 4 * kDials);
    for (int b = 0; b < kMaxBars; ++b)
        put32(block + 4 * b, p.barSeeds[b]);
    out.bytes(block, 4 * kMaxBars);
    if (p.sectioned) {
        const Patch::Order order = p.order();
        out.bytes(order.data(), order.size());
    }
    for (double v : cells)
        out.f64(v);
}

} // namespace

bool Engine::save(const Writer& write) const {
    Patch p;
    SourceRef from;
    {
        std::lock_guard<std::mutex> held(lock);
        p = patch;
        from = source;
    }

    Out out(write);
    writeHead(out, p, {mix.load(), level.load(), hostPlay.load(), bypass.load()});
    // Cut to the limit even inside a multi-byte character.
    const uint32_t length = uint32_t(std::min<size_t>(from->name.size(), kMaxName));
    out.u32(length);
    out.bytes(from->name.data(), length);
    out.u32(from->truncated ? 1 : 0);
    out.u32(uint32_t(from->frames.size()));
    writeFrames(out, from->frames);
    return out.ok();
}

bool writePreset(const Patch& patch, double mix, double level, const Writer& write) {
    Patch p = patch;
    p.sectioned = true; // a preset is always read as version 2
    Out out(write);
    writeHead(out, p, {mix, level, 0.0, 0.0});
    out.u32(0); // no name
    out.u32(0); // not truncated
    out.u32(0); // no frames: the sample in use stays
    return out.ok();
}

bool Engine::restore(const Reader& read, RestoreRender where) {
    In in(read);
    uint32_t magic = 0, version = 0;
    if (!in.u32(magic) || magic != kMagic) return false;
    if (!in.u32(version) || (version != kLegacy && version != kSectioned)) return false;

    Patch p;
    uint32_t follow = 0;
    if (!in.u32(p.mode) || !in.u32(p.bars) || !in.f64(p.tempo) || !in.u32(p.seed) ||
        !in.u32(p.dialLocks) || !in.u32(p.barLocks) || !in.u32(follow) || follow > 1)
        return false;
    p.followHost = follow != 0;

    unsigned char block[4 * kMaxBars];
    if (!in.bytes(block, 4 * kDials)) return false;
    for (int i = 0; i < kDials; ++i)
        p.dials[i] = std::bit_cast<float>(get32(block + 4 * i));
    if (!in.bytes(block, 4 * kMaxBars)) return false;
    for (int b = 0; b < kMaxBars; ++b) {
        p.barSeeds[b] = get32(block + 4 * b);
        if (p.barSeeds[b] > kMaxSeed) return false;
    }

    p.sectioned = version == kSectioned;
    std::fill(std::begin(p.storedOrder), std::end(p.storedOrder), uint8_t(0));
    p.storedCount = 0;
    if (p.sectioned) {
        if (!in.bytes(p.storedOrder, sizeof p.storedOrder)) return false;
        p.storedCount = p.bars;
    }

    double cells[kCells];
    for (double& v : cells)
        if (!in.f64(v) || !(v >= 0 && v <= 1)) return false; // NaN fails too
    if (!p.valid()) return false;

    auto fresh = std::make_shared<Source>();
    uint32_t length = 0, truncated = 0, count = 0;
    if (!in.u32(length) || length > kMaxName) return false;
    fresh->name.resize(length);
    if (!in.bytes(fresh->name.data(), length)) return false;
    if (!in.u32(truncated) || truncated > 1) return false;
    fresh->truncated = truncated != 0;
    if (!in.u32(count)) return false;
    if (count == 0) {
        if (version != kSectioned) return false; // older streams always carry their sample
        return applyPreset(p, cells[0], cells[1], where);
    }
    if (count < kMinFrames || count > kMaxFrames) return false;
    fresh->frames.resize(count);
    if (!readFrames(in, fresh->frames)) return false;
    if (!fresh->prepare()) return false;
    SourceRef from = std::move(fresh);

    // The restored state replaces the engine's, lock held.
    auto install = [&](uint64_t r) {
        requested.store(r);
        failed = false;
        Project restored{p, std::move(from)};
        patch = restored.patch;
        source = std::move(restored.source);
        history.clear();
        mix.exchange(std::clamp(cells[0], 0.0, 1.0));
        level.exchange(std::clamp(cells[1], 0.0, 1.0));
        hostPlay.exchange(snapped(cells[2]));
        bypass.exchange(snapped(cells[3]));
        preview.exchange(false);
    };

    if (where == RestoreRender::OnWorker) {
        {
            std::lock_guard<std::mutex> held(lock);
            install(requested.load() + 1); // also cancels a render in progress
            resync.exchange(true);
        }
        wake.notify_one();
        return true;
    }

    // The worker and the panel wait for this one render; the audio thread does not.
    std::lock_guard<std::mutex> held(lock);
    const uint64_t r = requested.load() + 1;
    LoopRef loop = render(p, from, r, nullptr);
    if (!loop) return false;
    install(r);
    rendered = r;
    publish(std::move(loop));
    resync.exchange(true);
    return true;
}

// A preset: patch, Dry/Wet and Output over the sample in use, one undoable edit.
// Host Play and Bypass stay as they are, and the player keeps its place.
bool Engine::applyPreset(const Patch& p, double wet, double out, RestoreRender where) {
    std::lock_guard<std::mutex> held(lock);
    const uint64_t r = requested.load() + 1;
    LoopRef loop;
    if (where == RestoreRender::Here) {
        loop = render(p, source, r, nullptr);
        if (!loop) return false;
    }
    remember();
    patch = p;
    failed = false;
    requested.store(r);
    mix.exchange(std::clamp(wet, 0.0, 1.0));
    level.exchange(std::clamp(out, 0.0, 1.0));
    if (loop) {
        rendered = r;
        publish(std::move(loop));
    } else {
        wake.notify_one();
    }
    return true;
}

} // namespace tl
