// The audio thread's entry: no lock, no allocation, no system call.
#include "host/process.hpp"

#include <algorithm>
#include <cmath>

#include "host/params.hpp"
#include "host/unit.hpp"
#include "instrument/transport.hpp"

namespace tlvst {
void applyChanges(tl::Engine& engine, mv::Changes& changes) {
    const int32_t queues = changes.getParameterCount();
    for (int32_t i = 0; i < queues; ++i) {
        mv::Queue* queue = changes.getParameterData(i);
        if (!queue) continue;
        const int32_t points = queue->getPointCount();
        if (points <= 0) continue;
        // The block plays with the last value; earlier points and offsets are not used.
        int32_t offset = 0;
        double value = 0;
        if (queue->getPoint(points - 1, &offset, &value) != mv::kResultOk) continue;
        const uint32_t id = queue->getParameterId();
        if (!known(id) || !std::isfinite(value)) continue;
        cell(engine, id).exchange(settle(id, value));
    }
}

tl::Clock readClock(tl::Engine& engine, const mv::Context* context) {
    if (!context) return tl::Clock();
    tli::Transport transport;
    transport.playing = (context->state & mv::Context::kPlaying) != 0;
    transport.positionValid = (context->state & mv::Context::kProjectTimeMusicValid) != 0;
    transport.position = context->projectTimeMusic;
    transport.tempoValid = (context->state & mv::Context::kTempoValid) != 0;
    transport.tempo = context->tempo;
    return tli::clockOf(engine, transport);
}

Notes readNotes(mv::Events& events, int32_t numSamples, tl::Trigger* triggers) {
    tli::Triggers list(triggers, numSamples);
    const int32_t count = events.getEventCount();
    for (int32_t i = 0; i < count; ++i) {
        mv::Event event{};
        if (events.getEvent(i, &event) != mv::kResultOk) continue;
        if (event.busIndex != 0) continue;
        const bool on = event.type == mv::kNoteOnEvent;
        if (!on && event.type != mv::kNoteOffEvent) continue;
        if (!list.add(event.sampleOffset, on ? event.noteOn.pitch : event.noteOff.pitch, on,
                      on ? event.noteOn.velocity : 0.0f))
            break;
    }
    return Notes{list.count, list.overflow};
}

mv::Result Unit::process(mv::Block* data) {
    if (!data) return mv::kInvalidArgument;
    if (data->inputParameterChanges) applyChanges(engine, *data->inputParameterChanges);
    const tl::Clock clock = readClock(engine, data->processContext);

    const int32_t frames = std::max(data->numSamples, int32_t(0));
    tl::Trigger triggers[tl::kMaxTriggers];
    Notes notes;
    if (data->inputEvents && eventsActive.load()) {
        notes = readNotes(*data->inputEvents, frames, triggers);
        if (notes.overflow) engine.resync.exchange(true); // the dropped notes may be held
    }

    // A block with nothing to fill still hands its notes to the player.
    if (frames == 0 || data->numOutputs <= 0 || !data->outputs || !outputActive.load()) {
        engine.play<float>(nullptr, nullptr, 0, clock, triggers, notes.count);
        return mv::kResultOk;
    }
    mv::Buffers& out = data->outputs[0];
    const int32_t size = data->symbolicSampleSize;
    if (out.numChannels != 2 || (size != mv::kSample32 && size != mv::kSample64))
        return mv::kResultFalse;

    out.silenceFlags = 0;
    if (size == mv::kSample64) {
        double** channels = out.channelBuffers64;
        if (!channels || !channels[0] || !channels[1]) return mv::kResultOk;
        engine.play<double>(channels[0], channels[1], frames, clock, triggers, notes.count);
    } else {
        float** channels = out.channelBuffers32;
        if (!channels || !channels[0] || !channels[1]) return mv::kResultOk;
        engine.play<float>(channels[0], channels[1], frames, clock, triggers, notes.count);
    }
    return mv::kResultOk;
}

} // namespace tlvst
