// The real-time path.
#include "standalone/player.hpp"

namespace tesk {

NoteRing* Player::ring() {
    const int used = _used.load();
    if (used == kInputs) return nullptr;
    _used.store(used + 1);
    return &_rings[used];
}

void Player::render(float* left, float* right, int32_t frames) {
    tl::Trigger* triggers = _triggers;
    int32_t count = 0;
    const int used = _used.load();
    for (int i = 0; i < used; ++i) {
        NoteRing& ring = _rings[i];
        if (ring.lost()) _engine.resync.exchange(true); // a dropped note-off may leave a note held
        while (count < tl::kMaxTriggers && ring.pop(triggers[count]))
            ++count;
    }
    // No transport: preview and the MIDI gate only.
    _engine.play<float>(left, right, frames, tl::Clock{}, triggers, count);
}

int Player::callback(void* output, void*, unsigned int frames, double, unsigned int, void* user) {
    if (!output || frames == 0) return 0;
    auto* channels = static_cast<float*>(output);
    static_cast<Player*>(user)->render(channels, channels + frames, int32_t(frames));
    return 0;
}

} // namespace tesk
