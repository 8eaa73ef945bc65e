#pragma once
// One plug-in instance: component, audio processor, edit controller and
// context request in one object, with the panel's control sink as a fifth face.
//
// Threads: the host's main thread calls the component and controller faces;
// the audio thread calls `process`. They share only atomic values.
#include <atomic>
#include <thread>

#include "engine/control_sink.hpp"
#include "engine/engine.hpp"
#include "interfaces/controller.hpp"
#include "interfaces/processor.hpp"
#include "interfaces/units.hpp"

namespace tlvst {

class Unit final : public mv::Component,
                   public mv::Processor,
                   public mv::Controller,
                   public mv::ClockRequest,
                   public mv::Units,
                   public mv::ProgramData,
                   public tl::ControlSink {
  public:
    Unit();

    // Every face.
    mv::Result query(const char* iid, void** out) override;
    uint32_t retainRef() override;
    uint32_t dropRef() override;

    // Component (init and terminate also serve the controller face).
    mv::Result init(mv::Object* context) override;
    mv::Result terminate() override;
    mv::Result controlID(char* cid) override;
    mv::Result ioMode(int32_t mode) override;
    int32_t busCount(int32_t mediaType, int32_t direction) override;
    mv::Result busInfo(int32_t mediaType, int32_t direction, int32_t index, mv::Bus* bus) override;
    mv::Result routing(mv::Route* in, mv::Route* out) override;
    mv::Result activateBus(int32_t mediaType, int32_t direction, int32_t index,
                           mv::Bool8 state) override;
    mv::Result activate(mv::Bool8 state) override;
    mv::Result restore(mv::Stream* stream) override;
    mv::Result store(mv::Stream* stream) override;

    // Processor.
    mv::Result layout(mv::Speakers* inputs, int32_t numIns, mv::Speakers* outputs,
                      int32_t numOuts) override;
    mv::Result speakers(int32_t direction, int32_t index, mv::Speakers* out) override;
    mv::Result supports(int32_t symbolicSampleSize) override;
    uint32_t latency() override;
    mv::Result setup(mv::Setup* setup) override;
    mv::Result run(mv::Bool8 state) override;
    mv::Result process(mv::Block* data) override; // audio thread
    uint32_t tail() override;

    // Controller.
    mv::Result componentData(mv::Stream* stream) override;
    mv::Result readUI(mv::Stream* stream) override;
    mv::Result writeUI(mv::Stream* stream) override;
    int32_t paramCount() override;
    mv::Result describe(int32_t index, mv::Param* info) override;
    mv::Result format(uint32_t id, double normalized, char16_t* text) override;
    mv::Result parse(uint32_t id, const char16_t* text, double* normalized) override;
    double plain(uint32_t id, double normalized) override;
    double normalized(uint32_t id, double plain) override;
    double value(uint32_t id) override;
    mv::Result assign(uint32_t id, double normalized) override;
    mv::Result handler(mv::Handler* handler) override;
    mv::View* view(const char* name) override;

    // Context request.
    uint32_t needs() override;

    // The factory bank as one program list (programs.cpp).
    int32_t unitCount() override;
    mv::Result unit(int32_t index, mv::UnitRecord* info) override;
    int32_t programListCount() override;
    mv::Result programList(int32_t index, mv::ProgramList* info) override;
    mv::Result programName(int32_t list, int32_t index, char16_t* name) override;
    mv::Result programInfo(int32_t list, int32_t index, const char* attribute,
                           char16_t* value) override;
    mv::Result hasPitchNames(int32_t list, int32_t index) override;
    mv::Result pitchName(int32_t list, int32_t index, int16_t pitch, char16_t* name) override;
    int32_t selectedUnit() override;
    mv::Result selectUnit(int32_t id) override;
    mv::Result unitByBus(int32_t mediaType, int32_t direction, int32_t bus, int32_t channel,
                         int32_t* unit) override;
    mv::Result unitProgramData(int32_t listOrUnit, int32_t index, mv::Stream* data) override;
    mv::Result programDataSupported(int32_t list) override;
    mv::Result programData(int32_t list, int32_t index, mv::Stream* data) override;
    mv::Result setProgramData(int32_t list, int32_t index, mv::Stream* data) override;
    // The program-change parameter: its row, and a new value, which loads
    // that program when it differs from the one shown.
    void describeProgram(mv::Param* info) const;
    mv::Result chooseProgram(double normalized);

    // Control sink (main thread).
    void begin(uint32_t id) override;
    void edit(uint32_t id, double normalized) override;
    void end(uint32_t id) override;
    void dirty() override;

    tl::Engine engine;
    std::atomic<int32_t> refCount{1};
    mv::Handler* componentHandler = nullptr; // main thread; one counted reference
    bool initialized = false;                // main thread
    std::atomic<bool> outputActive{true};
    std::atomic<bool> eventsActive{true};
    double program = 0; // main thread: the program parameter's value
    // The host's UI thread: the one that made and initialised the unit.
    std::thread::id mainThread = std::this_thread::get_id();

  private:
    ~Unit(); // through dropRef only
    void* face(const char* iid); // null for an unknown or null identifier
    void dropHandler();
};

} // namespace tlvst
