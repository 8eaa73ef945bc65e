/*
 * Lets a test play the host by filling plain public members and reading back what the unit did
 * with them. Counted supplies the interface query and reference count for the queues, change
 * lists, event lists and streams, while Handler keeps its own because it has two faces. Block ties
 * output buffers and transport data together for one process call. The two wait functions poll the
 * engine, whose loops appear on another thread. Several objects can be told to fail or to work in
 * small pieces, so that error paths can be reached.
 */
#pragma once
// The host side of the interfaces, as small as the tests need: parameter
// changes, event lists, streams, component handlers and process blocks. The
// objects live on the test's stack; their counts are checked, never freed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/unit.hpp"
#include "interfaces/ids.hpp"
#include "support/patience.hpp"

namespace host {

// Reference counting for objects the test owns.
template <class Face> class Counted : public Face {
  public:
    // The output is cleared before the identifier is looked at, so a refused query leaves null
    // behind. A granted one adds a reference that the asker must drop.
    mv::Result query(const char* iid, void** out) override {
        if (!out) return mv::kInvalidArgument;
        *out = nullptr;
        if (!mv::same(iid, mv::rootID)) return mv::kNoInterface;
        *out = static_cast<Face*>(this);
        retainRef();
        return mv::kResultOk;
    }
    uint32_t retainRef() override { return uint32_t(++refs); }
    // Reaching 0 destroys nothing; the count is only there for the test to compare.
    uint32_t dropRef() override { return uint32_t(--refs); }
    // Starts at 1 for the test's own hold, so a balanced user of the object leaves it at 1.
    int refs = 1;
};

// The same for an object that also answers for its own interface `iid`.
template <class Face, const mv::Id& iid> class CountedAs : public Counted<Face> {
  public:
    // A null output also goes to the base version, which keeps that refusal in one place.
    mv::Result query(const char* asked, void** out) override {
        if (!out || !mv::same(asked, iid)) return Counted<Face>::query(asked, out);
        *out = static_cast<Face*>(this);
        this->retainRef();
        return mv::kResultOk;
    }
};

// A unit made directly, released when the test ends.
struct UnitRef {
    // Takes over the reference a new unit starts with, so the destructor drops it without
    // retaining first.
    UnitRef() : unit(new tlvst::Unit()) {}
    ~UnitRef() { unit->dropRef(); }
    // A copy would drop the same single reference a second time.
    UnitRef(const UnitRef&) = delete;
    UnitRef& operator=(const UnitRef&) = delete;
    tlvst::Unit* operator->() const { return unit; }
    tlvst::Unit& operator*() const { return *unit; }
    tlvst::Unit* unit;
};

// Asks for the worker's first loop, as activation does, and waits for it;
// false after `limit`.
inline bool waitForLoop(const tl::Engine& engine,
                        std::chrono::seconds limit = testing_support::kPatience) {
    // The request has to come before the wait, or there may be no loop to wait for.
    engine.wanted();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!engine.live.load()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until the engine's newest revision is published; false after `limit`.
inline bool waitForPublished(const tl::Engine& engine,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
    // This only watches and requests nothing itself, so the change to be waited for must already
    // have been made.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Loaded once for each pass, so the null check and the revision refer to the same loop.
        const tl::Loop* live = engine.live.load();
        // The requested revision is read again on each pass: if it moves from 5 to 6 during the
        // wait, a loop of revision 5 is no longer enough.
        if (live && live->revision == engine.requested.load()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Point {
    int32_t offset;
    double value;
};

class Queue : public Counted<mv::Queue> {
  public:
    Queue(uint32_t id, std::vector<Point> points) : id(id), points(std::move(points)) {}
    uint32_t getParameterId() override { return id; }
    int32_t getPointCount() override { return int32_t(points.size()); }
    mv::Result getPoint(int32_t index, int32_t* offset, double* value) override {
        // With failPoints set, each point is refused while getPointCount still reports them, as
        // with a host whose queue breaks its promise. A refusal leaves offset and value as they
        // were.
        if (failPoints || index < 0 || index >= int32_t(points.size())) return mv::kResultFalse;
        *offset = points[index].offset;
        *value = points[index].value;
        return mv::kResultOk;
    }
    // Refused because tests fill `points` directly and the unit has no cause to add to its input.
    mv::Result addPoint(int32_t, double, int32_t*) override { return mv::kResultFalse; }

    uint32_t id;
    std::vector<Point> points;
    bool failPoints = false;
};

class Changes : public Counted<mv::Changes> {
  public:
    int32_t getParameterCount() override { return int32_t(queues.size()); }
    // Null can mean an index out of range or a null entry placed on purpose. The queue is handed
    // out without an added reference.
    mv::Queue* getParameterData(int32_t index) override {
        return index >= 0 && index < int32_t(queues.size()) ? queues[index] : nullptr;
    }
    mv::Queue* addParameterData(const uint32_t*, int32_t*) override { return nullptr; }

    // Borrowed pointers: the test must keep the queues alive as long as this list is in use.
    std::vector<mv::Queue*> queues; // may hold null entries
};

// Channel, length and note id get fixed non-zero values, so they differ from what a merely zeroed
// event would hold.
inline mv::Event noteOn(int32_t offset, int16_t pitch, float velocity, int32_t bus = 0) {
    mv::Event e{};
    e.busIndex = bus;
    e.sampleOffset = offset;
    e.type = mv::kNoteOnEvent;
    e.noteOn.channel = 3;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    e.noteOn.length = 100;
    e.noteOn.noteId = 7;
    return e;
}

// Has no bus argument; the bus stays at the 0 that the initialization gives it.
inline mv::Event noteOff(int32_t offset, int16_t pitch, float velocity = 0.5f) {
    mv::Event e{};
    e.sampleOffset = offset;
    e.type = mv::kNoteOffEvent;
    e.noteOff.pitch = pitch;
    e.noteOff.velocity = velocity;
    return e;
}

class EventList : public Counted<mv::Events> {
  public:
    int32_t getEventCount() override { return int32_t(events.size()); }
    mv::Result getEvent(int32_t index, mv::Event* event) override {
        // The event at failAt is refused but still counted, so a reader meets a failure in the
        // middle of the list. The default of -1 matches no valid index.
        if (index < 0 || index >= int32_t(events.size()) || index == failAt)
            return mv::kResultFalse;
        *event = events[index];
        return mv::kResultOk;
    }
    mv::Result addEvent(mv::Event*) override { return mv::kResultFalse; }

    std::vector<mv::Event> events;
    int32_t failAt = -1;
};

// A memory stream that moves at most `piece` bytes per call, as some hosts do.
class Stream : public Counted<mv::Stream> {
  public:
    explicit Stream(int32_t piece = 100) : piece(piece) {}
    // With 250 bytes stored and a piece of 100, reads of 250 move 100, 100 and 50 bytes. The next
    // one moves 0 and returns kResultFalse, which is how the end shows.
    mv::Result read(void* buffer, int32_t count, int32_t* moved) override {
        ++calls;
        largest = std::max(largest, count);
        const int32_t n = std::min({count, piece, int32_t(bytes.size() - position)});
        // An empty vector's data() may be null, which memcpy must not get.
        if (n > 0) {
            std::memcpy(buffer, bytes.data() + position, size_t(n));
            position += size_t(n);
        }
        if (moved) *moved = n;
        return n > 0 ? mv::kResultOk : mv::kResultFalse;
    }
    // Appends at the end and leaves the read position alone, so what was written can be read from
    // the start without a seek.
    mv::Result write(void* buffer, int32_t count, int32_t* moved) override {
        ++calls;
        largest = std::max(largest, count);
        // Checked only before a write, so the last accepted one may pass the limit: with a limit
        // of 150 and pieces of 100, the size goes to 100, then 200, and the third write is
        // refused.
        if (bytes.size() >= writeLimit) return mv::kResultFalse;
        const int32_t n = std::min(count, piece);
        const auto* from = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), from, from + n);
        if (moved) *moved = n;
        return mv::kResultOk;
    }
    // Neither seeking nor telling is offered, so a user of the stream must manage by moving
    // forward only.
    mv::Result seek(int64_t, int32_t, int64_t*) override { return mv::kNotImplemented; }
    mv::Result tell(int64_t*) override { return mv::kNotImplemented; }

    int32_t piece;
    std::vector<uint8_t> bytes;
    size_t position = 0;
    size_t writeLimit = SIZE_MAX;
    int calls = 0;
    int32_t largest = 0; // the largest count asked for in one call
};

// A component handler that records its calls; with `second` it also answers
// for IComponentHandler2.
class Handler : public mv::Handler, public mv::Handler2 {
  public:
    explicit Handler(bool second) : second(second) {}
    // Each query is recorded, granted or not, so the call list also shows when the unit asks. The
    // explicit cast matters because the result is untyped and must point at the Handler2 part of
    // the object.
    mv::Result query(const char* iid, void** out) override {
        calls.push_back("query");
        *out = nullptr;
        if (second && mv::same(iid, mv::handler2ID)) {
            *out = static_cast<mv::Handler2*>(this);
            ++refs;
            return mv::kResultOk;
        }
        return mv::kNoInterface;
    }
    // One count serves both faces, so a forgotten release of either shows in `refs`. Retains and
    // drops are not written to the call list.
    uint32_t retainRef() override { return uint32_t(++refs); }
    uint32_t dropRef() override { return uint32_t(--refs); }
    mv::Result beginEdit(uint32_t id) override { return note("begin " + std::to_string(id)); }
    mv::Result performEdit(uint32_t id, double value) override {
        // std::to_string prints six decimals, so 0.5 is recorded as "0.500000".
        return note("perform " + std::to_string(id) + " " + std::to_string(value));
    }
    mv::Result endEdit(uint32_t id) override { return note("end " + std::to_string(id)); }
    mv::Result restartComponent(int32_t) override { return note("restart"); }
    mv::Result setDirty(mv::Bool8 state) override { return note("dirty " + std::to_string(state)); }
    mv::Result requestOpenEditor(const char*) override { return note("open"); }
    mv::Result startGroupEdit() override { return note("group"); }
    mv::Result finishGroupEdit() override { return note("ungroup"); }

    bool second;
    int refs = 1;
    std::vector<std::string> calls;

  private:
    mv::Result note(std::string call) {
        calls.push_back(std::move(call));
        return mv::kResultOk;
    }
};

// One stereo output block of either sample size, filled with a marker value
// so that untouched samples can be told apart.
struct Block {
    // A whole number this small is exact in float as well as double, so comparing with == is
    // reliable in both sizes.
    static constexpr double kUntouched = 12345.0;

    // Both sample sizes are allocated, but only the chosen one is handed to the unit. Each vector
    // holds the left channel and then the right, which starts at index `frames`. The structures
    // point into this object, so a copy would still refer to the original's buffers.
    explicit Block(int32_t frames, int32_t size = mv::kSample32)
        : f32(2 * size_t(frames), float(kUntouched)), f64(2 * size_t(frames), kUntouched) {
        data.symbolicSampleSize = size;
        data.numSamples = frames;
        data.numOutputs = 1;
        data.outputs = &out;
        out.numChannels = 2;
        // Preset to a non-zero value, so a test can see whether the unit changes it.
        out.silenceFlags = 3;
        ch32[0] = f32.data();
        ch32[1] = f32.data() + frames;
        ch64[0] = f64.data();
        ch64[1] = f64.data() + frames;
        if (size == mv::kSample64)
            out.channelBuffers64 = ch64;
        else
            out.channelBuffers32 = ch32;
    }

    // Samples the unit wrote (those no longer holding the marker).
    size_t written() const {
        // Counts over both channels and both sample sizes, so a fully written block of 64 frames
        // gives 128. The size not in use keeps its marker and adds nothing. A written sample that
        // equals the marker would not be counted.
        size_t n = 0;
        for (float v : f32)
            n += v != float(kUntouched);
        for (double v : f64)
            n += v != kUntouched;
        return n;
    }

    void transport(uint32_t state, double tempo, double position = 0) {
        // Clears what an earlier call left. Until the first call the block has a null
        // processContext, as from a host that gives no transport.
        context = {};
        context.state = state;
        context.tempo = tempo;
        context.projectTimeMusic = position;
        data.processContext = &context;
    }

    mv::Block data{};
    mv::Buffers out{};
    mv::Context context{};
    std::vector<float> f32;
    std::vector<double> f64;
    float* ch32[2];
    double* ch64[2];
};

// Widens byte by byte without decoding. Going through unsigned char keeps 0xE9 at 0x00E9, where a
// signed char would become 0xFFE9.
inline std::u16string wide(const char* text) {
    std::u16string out;
    for (; *text; ++text)
        out.push_back(char16_t(static_cast<unsigned char>(*text)));
    return out;
}

// Keeps the low byte of each unit, so it suits plain ASCII texts. It stops only at a zero unit, so
// the text must have one.
inline std::string narrowed(const char16_t* text) {
    std::string out;
    for (; *text; ++text)
        out.push_back(char(*text));
    return out;
}

} // namespace host
