// The audio thread's entry: no lock, no allocation, no system call.
#include "clap/process.hpp"

#include <algorithm>
#include <cmath>

#include "clap/instance.hpp"
#include "clap/params.hpp"

namespace tlclap {
namespace {

bool isCore(const cl::EventHeader* e, uint16_t type, size_t size) {
    return e && e->space_id == cl::kCoreEventSpace && e->type == type && e->size >= size;
}

bool isTransport(const cl::EventHeader* e) {
    return isCore(e, cl::kTransport, sizeof(cl::TransportEvent));
}

// Where a block is cut: host parameter values and transport changes take
// effect at their own frame.
bool cuts(const cl::EventHeader* e) {
    return isCore(e, cl::kParamValue, sizeof(cl::ParamValueEvent)) || isTransport(e);
}

template <class Sample>
void play(tl::Engine& engine, Sample** channels, uint32_t from, uint32_t to, const tl::Clock& clock,
          const tli::Triggers& triggers) {
    engine.play<Sample>(channels[0] + from, channels[1] + from, int32_t(to - from), clock,
                        triggers.items(), triggers.count);
}

} // namespace

tli::Transport transportOf(const cl::TransportEvent* record, uint32_t offset, double rate) {
    tli::Transport t;
    if (!record) return t;
    const uint32_t flags = record->flags;
    t.playing = (flags & cl::kIsPlaying) != 0;
    t.tempoValid = (flags & cl::kHasTempo) != 0;
    t.tempo = t.tempoValid ? record->tempo : 0;
    t.positionValid = (flags & cl::kHasBeatsTimeline) != 0;
    if (t.positionValid) {
        t.position = double(record->song_pos_beats) / double(cl::kBeatTimeFactor);
        if (offset > 0) {
            if (t.tempo > 0 && std::isfinite(t.tempo))
                t.position += t.tempo / 60.0 * double(offset) / rate;
            else
                t.positionValid = false;
        }
    }
    return t;
}

bool addNote(tli::Triggers& triggers, const cl::EventHeader* e, int32_t offset) {
    if (!e || e->space_id != cl::kCoreEventSpace) return false;
    if ((e->type == cl::kNoteOn || e->type == cl::kNoteOff || e->type == cl::kNoteChoke) &&
        e->size >= sizeof(cl::NoteEvent)) {
        // Note ids and channels are not used; a key of -1 (every key) names no note.
        const auto* n = reinterpret_cast<const cl::NoteEvent*>(e);
        if (n->port_index != 0 || n->key < 0) return false;
        const bool on = e->type == cl::kNoteOn;
        triggers.add(offset, n->key, on, on ? float(n->velocity) : 0.0f);
        return true;
    }
    if (e->type == cl::kMidi && e->size >= sizeof(cl::MidiEvent)) {
        const auto* m = reinterpret_cast<const cl::MidiEvent*>(e);
        return m->port_index == 0 && tli::addMidi(triggers, offset, m->data, 3);
    }
    return false;
}

int32_t process(const cl::Plugin* plugin, const cl::Process* data) {
    Instance& self = Instance::of(plugin);
    if (!data || !self.active.load()) return cl::kProcessError;
    tl::Engine& engine = self.engine;
    sendEdits(self, data->out_events);

    const cl::InputEvents* in = data->in_events;
    const uint32_t events = in && in->size && in->get ? in->size(in) : 0;
    const uint32_t frames = data->frames_count;

    cl::AudioBuffer* out = data->audio_outputs_count > 0 ? data->audio_outputs : nullptr;
    float** out32 = out && out->channel_count == 2 ? out->data32 : nullptr;
    double** out64 = out && out->channel_count == 2 && !out32 ? out->data64 : nullptr;
    const bool writable = (out32 && out32[0] && out32[1]) || (out64 && out64[0] && out64[1]);
    if (out) out->constant_mask = 0;

    const cl::TransportEvent* transport = data->transport;
    uint32_t transportAt = 0;
    tl::Trigger items[tl::kMaxTriggers];
    uint32_t next = 0; // first event not yet taken
    // One player call per stretch between cuts: a block without any is one call.
    for (uint32_t from = 0;;) {
        uint32_t to = frames;
        for (uint32_t i = next; i < events; ++i) {
            const cl::EventHeader* e = in->get(in, i);
            if (e && e->time > from && cuts(e)) {
                to = std::min(e->time, frames);
                break;
            }
        }
        tli::Triggers triggers(items, int32_t(std::max<uint32_t>(to - from, 1)));
        for (; next < events; ++next) {
            const cl::EventHeader* e = in->get(in, next);
            if (!e) continue;
            if (to < frames && e->time >= to) break;
            if (applyParam(engine, e)) continue;
            if (isTransport(e)) {
                transport = reinterpret_cast<const cl::TransportEvent*>(e);
                transportAt = std::min(e->time, from);
                continue;
            }
            addNote(triggers, e, int32_t(std::min(std::max(e->time, from), to) - from));
        }
        if (triggers.overflow) engine.resync.exchange(true); // the dropped notes may be held
        const tl::Clock clock =
            tli::clockOf(engine, transportOf(transport, from - transportAt, engine.sampleRate));
        if (to > from && writable) {
            if (out32)
                play(engine, out32, from, to, clock, triggers);
            else
                play(engine, out64, from, to, clock, triggers);
        } else {
            // Nothing to write: the player still takes the notes.
            engine.play<float>(nullptr, nullptr, 0, clock, triggers.items(), triggers.count);
        }
        if (to >= frames) break;
        from = to;
    }
    return cl::kProcessContinue;
}

} // namespace tlclap
