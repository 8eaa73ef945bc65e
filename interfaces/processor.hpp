#pragma once
// The audio processor and the records of one process call.
#include "interfaces/base.hpp"

namespace mv {

using Speakers = uint64_t;        // SpeakerArrangement, one bit per speaker
constexpr Speakers kStereo = 0x3; // left and right

constexpr int32_t kSample32 = 0;
constexpr int32_t kSample64 = 1;

// ProcessSetup
struct Setup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    double sampleRate;
};

// AudioBusBuffers
struct Buffers {
    int32_t numChannels;
    uint64_t silenceFlags;
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

// IParamValueQueue: the points of one parameter within a block.
class Queue : public Object {
  public:
    virtual uint32_t getParameterId() = 0;
    virtual int32_t getPointCount() = 0;
    virtual Result getPoint(int32_t index, int32_t* sampleOffset, double* value) = 0;
    virtual Result addPoint(int32_t sampleOffset, double value, int32_t* index) = 0;
};

// IParameterChanges
class Changes : public Object {
  public:
    virtual int32_t getParameterCount() = 0;
    virtual Queue* getParameterData(int32_t index) = 0;
    virtual Queue* addParameterData(const uint32_t* id, int32_t* index) = 0;
};

constexpr uint16_t kNoteOnEvent = 0;
constexpr uint16_t kNoteOffEvent = 1;

// NoteOnEvent
struct NoteOn {
    int16_t channel;
    int16_t pitch;
    float tuning;
    float velocity;
    int32_t length;
    int32_t noteId;
};

// NoteOffEvent
struct NoteOff {
    int16_t channel;
    int16_t pitch;
    float velocity;
    int32_t noteId;
    float tuning;
};

// Event. The union also holds kinds this plug-in ignores; the largest of them
// (a note-expression text: three 32-bit fields and a pointer) sets its size.
struct Event {
    int32_t busIndex;
    int32_t sampleOffset;
    double ppqPosition;
    uint16_t flags;
    uint16_t type;
    union {
        NoteOn noteOn;
        NoteOff noteOff;
        struct {
            uint32_t size;
            uint32_t type;
            const uint8_t* bytes;
        } data;
        uint64_t space[3];
    };
};

// IEventList
class Events : public Object {
  public:
    virtual int32_t getEventCount() = 0;
    virtual Result getEvent(int32_t index, Event* event) = 0;
    virtual Result addEvent(Event* event) = 0;
};

// ProcessContext
struct Context {
    enum : uint32_t {
        kPlaying = 1 << 1,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
    };
    struct Chord {
        uint8_t keyNote;
        uint8_t rootNote;
        int16_t chordMask;
    };
    struct Rate {
        uint32_t framesPerSecond;
        uint32_t flags;
    };

    uint32_t state;
    double sampleRate;
    int64_t projectTimeSamples;
    int64_t systemTime;
    int64_t continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    Chord chord;
    int32_t smpteOffsetSubframes;
    Rate frameRate;
    int32_t samplesToNextClock;
};

// ProcessData
struct Block {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    Buffers* inputs;
    Buffers* outputs;
    Changes* inputParameterChanges;
    Changes* outputParameterChanges;
    Events* inputEvents;
    Events* outputEvents;
    Context* processContext;
};

static_assert(sizeof(Setup) == 24 && offsetof(Setup, sampleRate) == 16);
static_assert(sizeof(Buffers) == 24 && offsetof(Buffers, silenceFlags) == 8 &&
              offsetof(Buffers, channelBuffers32) == 16);
static_assert(sizeof(NoteOn) == 20 && sizeof(NoteOff) == 16);
static_assert(sizeof(Event) == 48 && offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24);
static_assert(offsetof(Context, projectTimeMusic) == 40 && offsetof(Context, tempo) == 72 &&
              offsetof(Context, chord) == 88 && offsetof(Context, frameRate) == 96 &&
              offsetof(Context, samplesToNextClock) == 104 && sizeof(Context) == 112);
static_assert(offsetof(Block, inputs) == 24 && offsetof(Block, processContext) == 72 &&
              sizeof(Block) == 80);

// IAudioProcessor
class Processor : public Object {
  public:
    virtual Result layout(Speakers* inputs, int32_t numIns, Speakers* outputs,
                          int32_t numOuts) = 0; // setBusArrangements
    virtual Result speakers(int32_t direction, int32_t index,
                            Speakers* out) = 0;              // getBusArrangement
    virtual Result supports(int32_t symbolicSampleSize) = 0; // canProcessSampleSize
    virtual uint32_t latency() = 0;                          // getLatencySamples
    virtual Result setup(Setup* setup) = 0;                  // setupProcessing
    virtual Result run(Bool8 state) = 0;                     // setProcessing
    virtual Result process(Block* data) = 0;
    virtual uint32_t tail() = 0; // getTailSamples
};

// IProcessContextRequirements
class ClockRequest : public Object {
  public:
    enum : uint32_t {
        kNeedProjectTimeMusic = 1 << 2,
        kNeedTempo = 1 << 6,
        kNeedTransportState = 1 << 10,
    };
    virtual uint32_t needs() = 0; // getProcessContextRequirements
};

} // namespace mv
