#pragma once
// One LV2 instance: the engine, the connected ports and the transport the
// host last reported. The host's audio thread calls `run`; everything else is
// its main thread, never at the same time as `run` (instantiation class).
#include <cstdint>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include "engine/engine.hpp"
#include "instrument/changed.hpp"
#include "instrument/transport.hpp"
#include "lv2/names.hpp"

namespace tllv2 {

struct Uris {
    LV2_URID midiEvent, atomBlank, atomObject, atomChunk, atomFloat, atomDouble, atomInt, atomLong;
    LV2_URID position, speed, bar, barBeat, beat, beatsPerBar, beatUnit, beatsPerMinute;
    LV2_URID state, stateChanged;
    void map(LV2_URID_Map* map);
};

// What time:Position objects said so far; the position runs on between them.
struct HostTime {
    bool known = false; // a position has been reported
    bool playing = false;
    double speed = 0;
    double beats = 0; // in beat units since the start
    bool tempoValid = false;
    double tempo = 0;
    double beatsPerBar = 4;
    double beatUnit = 4;
    tli::Transport transport() const;
    void advance(uint32_t frames, double rate); // after a block
};

class Plugin {
  public:
    // Throws when the engine's worker cannot start.
    Plugin(double rate, LV2_URID_Map* map);

    void connect(uint32_t port, void* data);
    void activate();
    void run(uint32_t frames); // audio thread

    tl::Engine engine;
    Uris uris{};
    HostTime time;
    tli::StateChanged changed; // raised by the UI's control sink

  private:
    void takePorts();
    void readPosition(const LV2_Atom_Object* object);
    void notify(); // the notify port's sequence for this block

    const LV2_Atom_Sequence* _events = nullptr;
    float* _left = nullptr;
    float* _right = nullptr;
    LV2_Atom_Sequence* _notify = nullptr;
    LV2_Atom_Forge _forge{};
    const float* _controls[4] = {};
    float _seen[4]; // the port values last taken, NaN before the first
};

} // namespace tllv2
