// The plug-in record's calls, the port, latency and tail extensions, and the
// extension table.
#include "clap/instance.hpp"

#include <cstring>

#ifndef _WIN32
#include "cairo/fonts.hpp"
#endif
#include "clap/gui.hpp"
#include "clap/params.hpp"
#include "clap/presets.hpp"
#include "clap/process.hpp"
#include "clap/product.hpp"
#include "clap/state.hpp"

namespace tlclap {
namespace {

constexpr uint32_t kTailFrames = 4096;
constexpr double kMinRate = 8000;
constexpr double kMaxRate = 768000;

template <class Face> const Face* hostFace(const cl::Host* host, const char* id) {
    return host->get_extension ? static_cast<const Face*>(host->get_extension(host, id)) : nullptr;
}

bool init(const cl::Plugin* plugin) {
    Instance& self = Instance::of(plugin);
    if (self.initialized) return false;
    const cl::Host* host = self.host;
    self.faces.params = hostFace<cl::HostParams>(host, cl::kParamsId);
    self.faces.state = hostFace<cl::HostState>(host, cl::kStateId);
    self.faces.gui = hostFace<cl::HostGui>(host, cl::kGuiId);
    self.faces.timers = hostFace<cl::HostTimerSupport>(host, cl::kTimerSupportId);
    self.faces.fds = hostFace<cl::HostPosixFdSupport>(host, cl::kPosixFdSupportId);
    self.faces.threads = hostFace<cl::HostThreadCheck>(host, cl::kThreadCheckId);
    self.initialized = true;
    return true;
}

void destroy(const cl::Plugin* plugin) {
    delete &Instance::of(plugin);
}

// Calls out of the order the host must keep are refused: activate twice or
// off the main thread, start processing while inactive, twice or off the
// audio thread; process refuses while inactive.
bool activate(const cl::Plugin* plugin, double rate, uint32_t, uint32_t) {
    Instance& self = Instance::of(plugin);
    if (self.active.load() || !self.mainThread()) return false;
    if (!(rate >= kMinRate && rate <= kMaxRate)) return false; // NaN fails both
    self.engine.sampleRate = rate; // the host is not processing now
    self.engine.wanted();
    self.engine.resetPlayer();
    self.active = true;
    return true;
}

void deactivate(const cl::Plugin* plugin) {
    Instance& self = Instance::of(plugin);
    if (!self.active.load()) return;
    self.active = false;
    self.processing = false;
    self.engine.resetPlayer();
    self.engine.preview.store(false);
}

bool startProcessing(const cl::Plugin* plugin) {
    Instance& self = Instance::of(plugin);
    if (!self.active.load() || self.processing.load() || !self.audioThread()) return false;
    self.engine.resetPlayer();
    self.processing = true;
    return true;
}

void stopProcessing(const cl::Plugin* plugin) {
    Instance::of(plugin).processing = false;
}

void reset(const cl::Plugin* plugin) {
    Instance::of(plugin).engine.resetPlayer();
}

void onMainThread(const cl::Plugin*) {}

// Ports: one stereo output, one note input.

uint32_t audioPortCount(const cl::Plugin*, bool input) {
    return input ? 0 : 1;
}

bool audioPort(const cl::Plugin*, uint32_t index, bool input, cl::AudioPortInfo* info) {
    if (input || index != 0 || !info) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    std::strncpy(info->name, "MIRL TESK 1.0 Stereo", cl::kNameSize - 1);
    info->flags = cl::kAudioPortIsMain | cl::kAudioPortSupports64Bits;
    info->channel_count = 2;
    info->port_type = cl::kPortStereo;
    info->in_place_pair = cl::kInvalidId;
    return true;
}

uint32_t notePortCount(const cl::Plugin*, bool input) {
    return input ? 1 : 0;
}

bool notePort(const cl::Plugin*, uint32_t index, bool input, cl::NotePortInfo* info) {
    if (!input || index != 0 || !info) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    info->supported_dialects = cl::kNoteDialectClap | cl::kNoteDialectMidi;
    info->preferred_dialect = cl::kNoteDialectClap;
    std::strncpy(info->name, "MIDI In", cl::kNameSize - 1);
    return true;
}

uint32_t latency(const cl::Plugin*) {
    return 0;
}

uint32_t tail(const cl::Plugin*) {
    return kTailFrames;
}

const cl::PluginAudioPorts audioPorts = {audioPortCount, audioPort};
const cl::PluginNotePorts notePorts = {notePortCount, notePort};
const cl::PluginLatency latencyFace = {latency};
const cl::PluginTail tailFace = {tail};

const void* getExtension(const cl::Plugin*, const char* id) {
    return extension(id);
}

} // namespace

Instance::Instance(const cl::Host* host) : host(host) {
#ifndef _WIN32
    tl::warmText(); // for the first panel
#endif
    plugin = {&descriptor(), this,           tlclap::init,    destroy,  activate,
              deactivate,    startProcessing, stopProcessing, reset,    process,
              getExtension,  onMainThread};
}

Instance::~Instance() {
    gui.reset(); // the panel goes before the engine it points at
#ifndef _WIN32
    tl::warmedText();
#endif
}

bool Instance::mainThread() const {
    return !faces.threads || !faces.threads->is_main_thread ||
           faces.threads->is_main_thread(host);
}

bool Instance::audioThread() const {
    return !faces.threads || !faces.threads->is_audio_thread ||
           faces.threads->is_audio_thread(host);
}

const void* extension(const char* id) {
    if (!id) return nullptr;
    struct Row {
        const char* id;
        const void* face;
    };
    const Row rows[] = {
        {cl::kAudioPortsId, &audioPorts}, {cl::kNotePortsId, &notePorts},
        {cl::kParamsId, &paramsFace},     {cl::kStateId, &stateFace},
        {cl::kGuiId, &guiFace},
#ifndef _WIN32
        {cl::kTimerSupportId, &timerFace}, {cl::kPosixFdSupportId, &fdFace},
#endif
        {cl::kLatencyId, &latencyFace},   {cl::kTailId, &tailFace},
        {cl::kPresetLoadId, &presetLoadFace}, {cl::kPresetLoadCompatId, &presetLoadFace},
    };
    for (const Row& row : rows)
        if (std::strcmp(id, row.id) == 0) return row.face;
    return nullptr;
}

} // namespace tlclap
