// Audio thread: no lock, no allocation, no system call.
#include "instrument/transport.hpp"

#include <algorithm>
#include <cmath>

namespace tli {

double onGrid(double position) {
    return std::round(position * kPositionGrid) / kPositionGrid; // exact: the grid is 2^31
}

tl::Clock clockOf(tl::Engine& engine, const Transport& transport) {
    tl::Clock clock;
    clock.playing = transport.playing;
    clock.positionValid = transport.positionValid;
    clock.position = transport.positionValid ? onGrid(transport.position) : 0;
    if (transport.tempoValid) {
        clock.tempo = transport.tempo;
        engine.takeHostTempo(clock.tempo);
    }
    return clock;
}

bool Triggers::add(int32_t offset, int32_t pitch, bool on, float velocity) {
    if (count == tl::kMaxTriggers) {
        overflow = true;
        return false;
    }
    tl::Trigger& trigger = _items[count++];
    trigger.offset = std::clamp(offset, 0, _frames - 1);
    trigger.pitch = pitch;
    trigger.on = on;
    trigger.velocity = on ? velocity : 0.0f;
    return true;
}

bool addMidi(Triggers& triggers, int32_t offset, const uint8_t* message, uint32_t size) {
    if (size < 3) return false;
    const uint8_t kind = message[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90) return false;
    const int32_t pitch = message[1] & 0x7F;
    const int32_t velocity = message[2] & 0x7F;
    const bool on = kind == 0x90 && velocity > 0;
    triggers.add(offset, pitch, on, float(velocity) / 127.0f);
    return true;
}

} // namespace tli
