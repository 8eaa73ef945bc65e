#pragma once
// One plug-in instance as a CLAP host sees it: the plug-in record it calls
// through, the host's extensions, and the engine with its parameters, state
// and panel.
//
// Threads: the host's main thread makes every call except process, reset,
// start/stop processing and (while processing) the parameter flush, which
// come from its audio thread. They share only atomic values and the outbox.
#include <atomic>
#include <memory>

#include "clap/abi/entry.hpp"
#include "clap/abi/events.hpp"
#include "clap/abi/extensions.hpp"
#include "clap/outbox.hpp"
#include "engine/control_sink.hpp"
#include "engine/engine.hpp"

namespace tlclap {

class Gui;

// The host extensions an instance uses; each may be missing.
struct HostFaces {
    const cl::HostParams* params = nullptr;
    const cl::HostState* state = nullptr;
    const cl::HostGui* gui = nullptr;
    const cl::HostTimerSupport* timers = nullptr;
    const cl::HostPosixFdSupport* fds = nullptr;
    const cl::HostThreadCheck* threads = nullptr;
};

class Instance final : public tl::ControlSink {
  public:
    explicit Instance(const cl::Host* host); // throws when out of memory
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    static Instance& of(const cl::Plugin* plugin) {
        return *static_cast<Instance*>(plugin->plugin_data);
    }

    bool mainThread() const; // true when the host cannot tell
    bool audioThread() const; // true when the host cannot tell

    // Control sink (main thread): the panel's edits, queued for the host.
    void begin(uint32_t id) override;
    void edit(uint32_t id, double value) override;
    void end(uint32_t id) override;
    void dirty() override;

    cl::Plugin plugin;
    const cl::Host* host;
    HostFaces faces;
    tl::Engine engine{false, tl::FirstRender::WhenWanted};
    Outbox outbox; // main thread to the host's flush or process
    std::unique_ptr<Gui> gui;
    bool initialized = false;
    // Set on the main thread, read by the audio thread's calls, which the
    // host makes only while active.
    std::atomic<bool> active{false};
    std::atomic<bool> processing{false}; // audio thread
};

// The instance's extension of `id`, null when it has none.
const void* extension(const char* id);

// Drains the outbox into `out`, stopping at the first event the host refuses.
void sendEdits(Instance& instance, const cl::OutputEvents* out);

} // namespace tlclap
