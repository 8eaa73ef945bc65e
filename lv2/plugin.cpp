// The plug-in's LV2 descriptor: instantiation, ports, activation and state.
#include "lv2/plugin.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2_util.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include "cairo/fonts.hpp"
#include "instrument/state.hpp"
#include "lv2/entry.hpp"

namespace tllv2 {
namespace {

constexpr double kMinRate = 8000;
constexpr double kMaxRate = 768000;

Plugin* self(LV2_Handle handle) {
    return static_cast<Plugin*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    const char* missing = lv2_features_query(features, LV2_URID__map, &map, true, nullptr);
    if (missing || !map) return nullptr;
    if (!(rate >= kMinRate && rate <= kMaxRate)) return nullptr; // NaN fails both
    try {
        return new Plugin(rate, map);
    } catch (...) {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    self(handle)->connect(port, data);
}

void activate(LV2_Handle handle) {
    self(handle)->activate();
}

void run(LV2_Handle handle, uint32_t frames) {
    self(handle)->run(frames);
}

void deactivate(LV2_Handle handle) {
    self(handle)->engine.preview.store(false);
}

void cleanup(LV2_Handle handle) {
    delete self(handle); // the engine's destructor stops its worker
    tl::warmedText();
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle host,
                      uint32_t, const LV2_Feature* const*) {
    Plugin* p = self(handle);
    try {
        std::vector<uint8_t> bytes;
        if (tli::save(p->engine, bytes) != tli::Outcome::done) return LV2_STATE_ERR_UNKNOWN;
        return store(host, p->uris.state, bytes.data(), bytes.size(), p->uris.atomChunk,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle host, uint32_t, const LV2_Feature* const*) {
    Plugin* p = self(handle);
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(host, p->uris.state, &size, &type, &flags);
    if (!data) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != p->uris.atomChunk) return LV2_STATE_ERR_BAD_TYPE;
    // A refused stream changes nothing: the instrument keeps what it had.
    return tli::restore(p->engine, static_cast<const uint8_t*>(data), size,
                        tl::RestoreRender::OnWorker) == tli::Outcome::done
               ? LV2_STATE_SUCCESS
               : LV2_STATE_ERR_UNKNOWN;
}

const LV2_State_Interface stateInterface = {save, restore};

const void* extensionData(const char* uri) {
    if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &stateInterface;
    return nullptr;
}

} // namespace

void Uris::map(LV2_URID_Map* m) {
    auto id = [m](const char* uri) { return m->map(m->handle, uri); };
    midiEvent = id(LV2_MIDI__MidiEvent);
    atomBlank = id(LV2_ATOM__Blank);
    atomObject = id(LV2_ATOM__Object);
    atomChunk = id(LV2_ATOM__Chunk);
    atomFloat = id(LV2_ATOM__Float);
    atomDouble = id(LV2_ATOM__Double);
    atomInt = id(LV2_ATOM__Int);
    atomLong = id(LV2_ATOM__Long);
    position = id(LV2_TIME__Position);
    speed = id(LV2_TIME__speed);
    bar = id(LV2_TIME__bar);
    barBeat = id(LV2_TIME__barBeat);
    beat = id(LV2_TIME__beat);
    beatsPerBar = id(LV2_TIME__beatsPerBar);
    beatUnit = id(LV2_TIME__beatUnit);
    beatsPerMinute = id(LV2_TIME__beatsPerMinute);
    state = id(kStateKey);
    stateChanged = id(LV2_STATE__StateChanged);
}

Plugin::Plugin(double rate, LV2_URID_Map* map) : engine(false, tl::FirstRender::WhenWanted) {
    tl::warmText(); // for the first panel
    uris.map(map);
    lv2_atom_forge_init(&_forge, map);
    engine.sampleRate = rate;
    for (float& v : _seen)
        v = std::numeric_limits<float>::quiet_NaN();
}

void Plugin::connect(uint32_t port, void* data) {
    switch (port) {
    case kEvents:
        _events = static_cast<const LV2_Atom_Sequence*>(data);
        break;
    case kLeft:
        _left = static_cast<float*>(data);
        break;
    case kRight:
        _right = static_cast<float*>(data);
        break;
    case kNotify:
        _notify = static_cast<LV2_Atom_Sequence*>(data);
        break;
    default:
        if (port >= kMixPort && port <= kEnabledPort)
            _controls[port - kMixPort] = static_cast<const float*>(data);
        break;
    }
}

void Plugin::activate() {
    engine.wanted();
    engine.resetPlayer();
}

const LV2_Descriptor descriptor = {kPluginURI, instantiate, connectPort, activate,
                                   run,        deactivate,  cleanup,     extensionData};

} // namespace tllv2
