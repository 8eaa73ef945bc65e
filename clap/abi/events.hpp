#pragma once
// Processing: the process record, audio buffers, the core events and the
// event lists, and the byte streams of the state extension.
#include <cstdint>

#include "clap/abi/entry.hpp"

namespace cl {

constexpr uint16_t kCoreEventSpace = 0;

// Event header flags.
constexpr uint32_t kEventIsLive = 1u << 0;
constexpr uint32_t kEventDontRecord = 1u << 1;

// Core event types.
enum : uint16_t {
    kNoteOn = 0,
    kNoteOff = 1,
    kNoteChoke = 2,
    kNoteEnd = 3,
    kNoteExpression = 4,
    kParamValue = 5,
    kParamMod = 6,
    kParamGestureBegin = 7,
    kParamGestureEnd = 8,
    kTransport = 9,
    kMidi = 10,
    kMidiSysex = 11,
    kMidi2 = 12,
};

struct EventHeader {
    uint32_t size; // of the whole event
    uint32_t time; // frame in the block
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

struct NoteEvent {
    EventHeader header;
    int32_t note_id; // -1 for any
    int16_t port_index;
    int16_t channel; // -1 for any
    int16_t key;     // -1 for any
    double velocity; // 0 .. 1
};

struct ParamValueEvent {
    EventHeader header;
    Id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

struct ParamGestureEvent {
    EventHeader header;
    Id param_id;
};

// Fixed-point musical and clock time.
using BeatTime = int64_t;
using SecTime = int64_t;
constexpr int64_t kBeatTimeFactor = int64_t(1) << 31;
constexpr int64_t kSecTimeFactor = int64_t(1) << 31;

// Transport flags.
constexpr uint32_t kHasTempo = 1u << 0;
constexpr uint32_t kHasBeatsTimeline = 1u << 1;
constexpr uint32_t kHasSecondsTimeline = 1u << 2;
constexpr uint32_t kHasTimeSignature = 1u << 3;
constexpr uint32_t kIsPlaying = 1u << 4;
constexpr uint32_t kIsRecording = 1u << 5;
constexpr uint32_t kIsLoopActive = 1u << 6;
constexpr uint32_t kIsWithinPreRoll = 1u << 7;

struct TransportEvent {
    EventHeader header;
    uint32_t flags;
    BeatTime song_pos_beats;
    SecTime song_pos_seconds;
    double tempo;     // BPM
    double tempo_inc; // per frame
    BeatTime loop_start_beats;
    BeatTime loop_end_beats;
    SecTime loop_start_seconds;
    SecTime loop_end_seconds;
    BeatTime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};

struct MidiEvent {
    EventHeader header;
    uint16_t port_index;
    uint8_t data[3];
};

struct InputEvents {
    void* ctx;
    uint32_t (*size)(const InputEvents* list);
    const EventHeader* (*get)(const InputEvents* list, uint32_t index);
};

struct OutputEvents {
    void* ctx;
    bool (*try_push)(const OutputEvents* list, const EventHeader* event);
};

struct AudioBuffer {
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask;
};

struct Process {
    int64_t steady_time; // -1 when unknown
    uint32_t frames_count;
    const TransportEvent* transport; // null for a free-running host
    const AudioBuffer* audio_inputs;
    AudioBuffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const InputEvents* in_events;
    const OutputEvents* out_events;
};

// Streams answer the bytes moved, 0 at the end, -1 on error.
struct IStream {
    void* ctx;
    int64_t (*read)(const IStream* stream, void* buffer, uint64_t size);
};

struct OStream {
    void* ctx;
    int64_t (*write)(const OStream* stream, const void* buffer, uint64_t size);
};

// The layouts of the 64-bit Linux targets.
static_assert(sizeof(EventHeader) == 16);
static_assert(sizeof(NoteEvent) == 40);
static_assert(sizeof(ParamValueEvent) == 56);
static_assert(sizeof(ParamGestureEvent) == 20);
static_assert(sizeof(TransportEvent) == 104);
static_assert(sizeof(AudioBuffer) == 32);
static_assert(sizeof(Process) == 64);

} // namespace cl
