#include "host/unit.hpp"

#include <cstring>

#ifndef _WIN32
#include "cairo/fonts.hpp"
#endif
#include "host/stream.hpp"
#include "host/text.hpp"
#include "instrument/state.hpp"
#include "interfaces/ids.hpp"

namespace tlvst {
namespace {

constexpr uint32_t kTailSamples = 4096;
constexpr double kMinRate = 8000;
constexpr double kMaxRate = 768000;

struct BusRow {
    int32_t mediaType;
    int32_t direction;
    const char* name;
    int32_t channelCount;
};

const BusRow buses[] = {
    {mv::kAudio, mv::kOutput, "MIRL TESK 1.0 Stereo", 2},
    {mv::kEvent, mv::kInput, "MIDI In", 16},
};

const BusRow* findBus(int32_t mediaType, int32_t direction, int32_t index) {
    if (index != 0) return nullptr;
    for (const BusRow& row : buses)
        if (row.mediaType == mediaType && row.direction == direction) return &row;
    return nullptr;
}

mv::Result resultOf(tli::Outcome outcome) {
    switch (outcome) {
    case tli::Outcome::done:
        return mv::kResultOk;
    case tli::Outcome::refused:
        return mv::kResultFalse;
    default:
        return mv::kInternalError;
    }
}

} // namespace

// The panel's text is made ready for the first editor (Cairo's: DirectWrite
// needs no warming).
Unit::Unit() : engine(false, tl::FirstRender::WhenWanted) {
#ifndef _WIN32
    tl::warmText();
#endif
}

Unit::~Unit() {
    dropHandler();
#ifndef _WIN32
    tl::warmedText();
#endif
}

void Unit::dropHandler() {
    mv::Handler* old = componentHandler;
    componentHandler = nullptr;
    if (old) old->dropRef();
}

void* Unit::face(const char* iid) {
    if (mv::same(iid, mv::componentID) || mv::same(iid, mv::rootID) || mv::same(iid, mv::baseID))
        return static_cast<mv::Component*>(this);
    if (mv::same(iid, mv::processorID)) return static_cast<mv::Processor*>(this);
    if (mv::same(iid, mv::controllerID)) return static_cast<mv::Controller*>(this);
    if (mv::same(iid, mv::clockID)) return static_cast<mv::ClockRequest*>(this);
    if (mv::same(iid, mv::unitInfoID)) return static_cast<mv::Units*>(this);
    if (mv::same(iid, mv::programListDataID)) return static_cast<mv::ProgramData*>(this);
    return nullptr; // the control sink is never handed out
}

mv::Result Unit::query(const char* iid, void** out) {
    if (!out) return mv::kInvalidArgument;
    *out = face(iid);
    if (!*out) return mv::kNoInterface;
    retainRef();
    return mv::kResultOk;
}

uint32_t Unit::retainRef() {
    return uint32_t(refCount.fetch_add(1) + 1);
}

uint32_t Unit::dropRef() {
    const int32_t left = refCount.fetch_sub(1) - 1;
    if (left == 0) delete this; // the engine's destructor stops its worker
    return uint32_t(left);
}

// Component.

mv::Result Unit::init(mv::Object*) {
    if (initialized) return mv::kResultFalse;
    initialized = true;
    mainThread = std::this_thread::get_id();
    return mv::kResultOk;
}

mv::Result Unit::terminate() {
    initialized = false;
    dropHandler();
    engine.preview.store(false);
    return mv::kResultOk;
}

mv::Result Unit::controlID(char* cid) {
    // No separate controller class: hosts then query this object for the controller.
    if (cid) std::memset(cid, 0, 16);
    return mv::kResultFalse;
}

mv::Result Unit::ioMode(int32_t) {
    return mv::kResultOk;
}

int32_t Unit::busCount(int32_t mediaType, int32_t direction) {
    return findBus(mediaType, direction, 0) ? 1 : 0;
}

mv::Result Unit::busInfo(int32_t mediaType, int32_t direction, int32_t index, mv::Bus* bus) {
    const BusRow* row = findBus(mediaType, direction, index);
    if (!row || !bus) return mv::kInvalidArgument;
    std::memset(bus, 0, sizeof *bus);
    bus->mediaType = row->mediaType;
    bus->direction = row->direction;
    bus->channelCount = row->channelCount;
    widen(row->name, bus->name);
    bus->busType = mv::kMain;
    bus->flags = mv::kDefaultActive;
    return mv::kResultOk;
}

mv::Result Unit::routing(mv::Route*, mv::Route*) {
    return mv::kNotImplemented;
}

mv::Result Unit::activateBus(int32_t mediaType, int32_t direction, int32_t index, mv::Bool8 state) {
    if (!findBus(mediaType, direction, index)) return mv::kInvalidArgument;
    if (mediaType == mv::kEvent) {
        eventsActive.store(state != 0);
        if (state == 0) engine.resync.store(true); // forget held notes
    } else {
        outputActive.store(state != 0);
    }
    return mv::kResultOk;
}

mv::Result Unit::activate(mv::Bool8 state) {
    if (state != 0) engine.wanted();
    engine.resetPlayer();
    if (state == 0) engine.preview.store(false);
    return mv::kResultOk;
}

mv::Result Unit::restore(mv::Stream* stream) {
    if (!stream) return mv::kInvalidArgument;
    return resultOf(tli::restore(engine, readerOf(stream), tl::RestoreRender::OnWorker));
}

mv::Result Unit::store(mv::Stream* stream) {
    if (!stream) return mv::kInvalidArgument;
    return resultOf(tli::save(engine, writerOf(stream)));
}

// Processor (process itself is in process.cpp).

mv::Result Unit::layout(mv::Speakers*, int32_t numIns, mv::Speakers* outputs, int32_t numOuts) {
    const bool stereoOut = numIns == 0 && outputs && numOuts == 1 && outputs[0] == mv::kStereo;
    return stereoOut ? mv::kResultOk : mv::kResultFalse;
}

mv::Result Unit::speakers(int32_t direction, int32_t index, mv::Speakers* out) {
    if (direction != mv::kOutput || index != 0 || !out) return mv::kInvalidArgument;
    *out = mv::kStereo;
    return mv::kResultOk;
}

mv::Result Unit::supports(int32_t symbolicSampleSize) {
    return symbolicSampleSize == mv::kSample32 || symbolicSampleSize == mv::kSample64
               ? mv::kResultTrue
               : mv::kResultFalse;
}

uint32_t Unit::latency() {
    return 0;
}

uint32_t Unit::tail() {
    return kTailSamples;
}

mv::Result Unit::setup(mv::Setup* setup) {
    if (!setup) return mv::kInvalidArgument;
    const double rate = setup->sampleRate; // NaN fails both comparisons
    const bool sizeKnown =
        setup->symbolicSampleSize == mv::kSample32 || setup->symbolicSampleSize == mv::kSample64;
    if (!(rate >= kMinRate && rate <= kMaxRate) || !sizeKnown || setup->maxSamplesPerBlock < 0)
        return mv::kInvalidArgument;
    engine.sampleRate = rate; // hosts set up only while inactive
    return mv::kResultOk;
}

mv::Result Unit::run(mv::Bool8) {
    engine.resetPlayer();
    return mv::kResultOk;
}

// Context request.

uint32_t Unit::needs() {
    return mv::ClockRequest::kNeedProjectTimeMusic | mv::ClockRequest::kNeedTempo |
           mv::ClockRequest::kNeedTransportState;
}

} // namespace tlvst
