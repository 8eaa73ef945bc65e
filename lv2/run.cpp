// The audio thread's entry: no lock, no allocation, no system call.
#include <cmath>
#include <cstring>
#include <utility>

#include <lv2/atom/util.h>

#include "instrument/params.hpp"
#include "lv2/plugin.hpp"

namespace tllv2 {

tli::Transport HostTime::transport() const {
    tli::Transport t;
    t.playing = known && playing;
    t.positionValid = known;
    t.position = beats * (4.0 / beatUnit);
    t.tempoValid = tempoValid;
    t.tempo = tempo;
    return t;
}

void HostTime::advance(uint32_t frames, double rate) {
    if (!known || !playing || !tempoValid) return;
    beats += double(frames) * tempo / (60.0 * rate) * speed;
}

void Plugin::takePorts() {
    // A port value goes into its cell only when it changed since the last
    // block and differs from what the cell shows: a dB port cannot carry every
    // level exactly, and a restored state keeps its values until the host
    // moves a control.
    for (int i = 0; i < 4; ++i) {
        if (!_controls[i]) continue;
        const float v = *_controls[i];
        if (!std::isfinite(v) || v == _seen[i]) continue;
        _seen[i] = v;
        const uint32_t id = tli::kMix + uint32_t(i);
        std::atomic<double>& c = tli::cell(engine, id);
        if (portValue(id, c.load()) != v) c.exchange(cellValue(id, v));
    }
}

namespace {

constexpr double kRestated = 1e-5; // beats: a tenth of a frame at 300 BPM and 48 kHz

// Whether `bytes` from `at` lie before `end`.
bool room(const void* at, size_t bytes, const uint8_t* end) {
    const auto* from = static_cast<const uint8_t*>(at);
    return from <= end && size_t(end - from) >= bytes;
}

} // namespace

void Plugin::readPosition(const LV2_Atom_Object* object) {
    const LV2_Atom *speed = nullptr, *bar = nullptr, *barBeat = nullptr, *beat = nullptr,
                   *perBar = nullptr, *unit = nullptr, *bpm = nullptr;
    const std::pair<LV2_URID, const LV2_Atom**> keys[] = {
        {uris.speed, &speed},        {uris.bar, &bar},
        {uris.barBeat, &barBeat},    {uris.beat, &beat},
        {uris.beatsPerBar, &perBar}, {uris.beatUnit, &unit},
        {uris.beatsPerMinute, &bpm}};
    // Properties are read as far as they lie wholly inside the object.
    const uint8_t* end = reinterpret_cast<const uint8_t*>(&object->body) + object->atom.size;
    for (const LV2_Atom_Property_Body* p = lv2_atom_object_begin(&object->body);
         room(p, sizeof *p, end) && room(p + 1, p->value.size, end); p = lv2_atom_object_next(p)) {
        for (const auto& [key, slot] : keys)
            if (p->key == key) *slot = &p->value;
    }
    // A number's body must be as large as its type says.
    auto number = [&](const LV2_Atom* a, double& out) {
        if (!a) return false;
        if (a->type == uris.atomFloat && a->size >= sizeof(float))
            out = double(reinterpret_cast<const LV2_Atom_Float*>(a)->body);
        else if (a->type == uris.atomDouble && a->size >= sizeof(double))
            out = reinterpret_cast<const LV2_Atom_Double*>(a)->body;
        else if (a->type == uris.atomInt && a->size >= sizeof(int32_t))
            out = double(reinterpret_cast<const LV2_Atom_Int*>(a)->body);
        else if (a->type == uris.atomLong && a->size >= sizeof(int64_t))
            out = double(reinterpret_cast<const LV2_Atom_Long*>(a)->body);
        else
            return false;
        return std::isfinite(out);
    };
    double x = 0;
    if (number(perBar, x) && x > 0) time.beatsPerBar = x;
    if (number(unit, x) && x > 0) time.beatUnit = x;
    if (number(speed, x)) {
        time.speed = x;
        time.playing = x != 0;
    }
    if (number(bpm, x)) {
        time.tempo = x;
        time.tempoValid = true;
    }
    double b = 0, within = 0, at = 0;
    if (number(bar, b) && number(barBeat, within))
        at = b * time.beatsPerBar + within;
    else if (number(beat, b))
        at = b;
    else
        return;
    // A host restating where its transport is, in less precision than the
    // count kept here (a float bar beat), leaves the count as it is.
    if (!time.known || !(std::fabs(at - time.beats) <= kRestated)) time.beats = at;
    time.known = true;
}

void Plugin::notify() {
    if (!_notify) return;
    // The host gives the buffer's capacity as the sequence's size.
    const uint32_t capacity = _notify->atom.size;
    constexpr uint32_t kEvent = sizeof(int64_t) + sizeof(LV2_Atom_Object);
    if (capacity < sizeof(LV2_Atom_Sequence_Body)) return;
    lv2_atom_forge_set_buffer(&_forge, reinterpret_cast<uint8_t*>(_notify),
                              sizeof(LV2_Atom) + capacity);
    LV2_Atom_Forge_Frame sequence, object;
    lv2_atom_forge_sequence_head(&_forge, &sequence, 0);
    if (capacity >= sizeof(LV2_Atom_Sequence_Body) + kEvent && changed.take()) {
        lv2_atom_forge_frame_time(&_forge, 0);
        lv2_atom_forge_object(&_forge, &object, 0, uris.stateChanged);
        lv2_atom_forge_pop(&_forge, &object);
    }
    lv2_atom_forge_pop(&_forge, &sequence);
}

void Plugin::run(uint32_t frames) {
    takePorts();

    tl::Trigger triggers[tl::kMaxTriggers];
    tli::Triggers list(triggers, int32_t(frames > 0 ? frames : 1));
    // Events are read as far as they lie wholly inside the sequence.
    if (_events && _events->atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
        const uint8_t* end = reinterpret_cast<const uint8_t*>(&_events->body) + _events->atom.size;
        for (const LV2_Atom_Event* ev = lv2_atom_sequence_begin(&_events->body);
             room(ev, sizeof *ev, end) && room(ev + 1, ev->body.size, end);
             ev = lv2_atom_sequence_next(ev)) {
            if (ev->body.type == uris.midiEvent) {
                const int64_t at = ev->time.frames;
                tli::addMidi(list,
                             int32_t(at < 0                 ? 0
                                     : at > int64_t(frames) ? frames
                                                            : at),
                             reinterpret_cast<const uint8_t*>(ev + 1), ev->body.size);
            } else if ((ev->body.type == uris.atomObject || ev->body.type == uris.atomBlank) &&
                       ev->body.size >= sizeof(LV2_Atom_Object_Body)) {
                // The player takes one clock per block: a position anywhere
                // in it counts from the block's start, the last one winning.
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
                if (object->body.otype == uris.position) readPosition(object);
            }
        }
    }
    if (list.overflow) engine.resync.exchange(true); // the dropped notes may be held

    const tl::Clock clock = tli::clockOf(engine, time.transport());
    engine.play<float>(_left, _right, int32_t(frames), clock, triggers, list.count);
    time.advance(frames, engine.sampleRate);
    notify();
}

} // namespace tllv2
