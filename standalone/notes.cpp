#include "standalone/notes.hpp"

namespace tesk {

std::optional<tl::Trigger> noteOf(const unsigned char* bytes, size_t size) {
    if (!bytes || size < 3) return std::nullopt;
    const unsigned kind = bytes[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90) return std::nullopt;
    tl::Trigger note;
    note.pitch = bytes[1] & 0x7F;
    note.on = kind == 0x90 && (bytes[2] & 0x7F) > 0;
    note.velocity = note.on ? float(bytes[2] & 0x7F) / 127.0f : 0.0f;
    return note;
}

void NoteRing::push(const tl::Trigger& note) {
    const uint32_t at = _written.load(std::memory_order_relaxed);
    if (at - _read.load(std::memory_order_acquire) >= kSize) {
        _lost.store(true, std::memory_order_release);
        return;
    }
    _slots[at % kSize] = note;
    _written.store(at + 1, std::memory_order_release);
}

bool NoteRing::pop(tl::Trigger& note) {
    const uint32_t at = _read.load(std::memory_order_relaxed);
    if (at == _written.load(std::memory_order_acquire)) return false;
    note = _slots[at % kSize];
    _read.store(at + 1, std::memory_order_release);
    return true;
}

} // namespace tesk
