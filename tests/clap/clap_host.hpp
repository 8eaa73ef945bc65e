/*
 * Plays the host's side of the plug-in interface, so that a test can drive a plug-in and look at
 * what it asked for. Instance creates the plug-in with a Host's record and makes it the one that
 * Host's loop serves; what the plug-in registers or reports through the extensions lands in the
 * Host's public members. After activate, a test passes a Block and optional event lists to
 * process, then reads the samples and the sent events. The C callbacks find their C++ object
 * through host_data or ctx, so those objects must stay in place and outlive their use by the
 * plug-in.
 */
#pragma once
// A small CLAP host for the tests: a host record with the extensions the
// plug-in asks for (params, state, gui, timer-support, posix-fd-support,
// thread-check), event lists in and out, byte streams, and a poll loop that
// serves the plug-in's timers and descriptors (on Windows, the message loop).
#ifdef _WIN32
#include "support/message_loop.hpp"
#else
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "clap/abi/entry.hpp"
#include "clap/abi/events.hpp"
#include "clap/abi/extensions.hpp"
#include "support/patience.hpp"

namespace chost {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Host {
  public:
    Host() {
        record.clap_version = cl::kVersion;
        record.host_data = this;
        record.name = "test host";
        record.vendor = "tests";
        record.url = "";
        record.version = "1";
        record.get_extension = extension;
        // Requests for a restart, processing or a main-thread callback are accepted and dropped.
        // The loop never calls on_main_thread, so a test that needs it must do so itself.
        record.request_restart = [](const cl::Host*) {};
        record.request_process = [](const cl::Host*) {};
        record.request_callback = [](const cl::Host*) {};
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host& of(const cl::Host* h) { return *static_cast<Host*>(h->host_data); }

    // Serves timers and descriptors until `done` or `limit`; whether `done` came true.
    bool runUntil(const std::function<bool()>& done,
                  milliseconds limit = testing_support::kPatience) {
        const auto until = Clock::now() + limit;
        // The condition is asked before the clock, so one that already holds gives true even with
        // a limit of zero. It is asked again only after a wait, so a change made elsewhere is
        // noticed at the next wake-up.
        while (!done()) {
            const auto now = Clock::now();
            if (now >= until) return false;
            // Sleeps until the nearest timer or the limit, whichever is first: with 500 ms left
            // and a timer due in 30, the wait is about 30 ms. Fractions are cut off, so the wait
            // ends early rather than late.
            auto next = until;
            for (const Timer& t : timers)
                next = std::min(next, t.next);
            const int wait = int(std::chrono::duration_cast<milliseconds>(next - now).count());
#ifdef _WIN32
            // No descriptors on Windows: the thread's messages and the timers.
            testing_support::serveMessages(milliseconds(wait));
#else
            // Built anew on each pass, because callbacks may add or remove descriptors. For the
            // same reason the loop after poll looks a descriptor up in fds again: an earlier on_fd
            // may have unregistered it.
            std::vector<pollfd> watched;
            for (int fd : fds)
                watched.push_back({fd, POLLIN, 0});
            // A timer already overdue makes the wait negative, which poll would take as waiting
            // without end; hence the floor of zero.
            poll(watched.data(), watched.size(), std::max(wait, 0));
            for (const pollfd& p : watched)
                if ((p.revents & (POLLIN | POLLHUP)) &&
                    std::find(fds.begin(), fds.end(), p.fd) != fds.end())
                    fdFace()->on_fd(plugin, p.fd, cl::kFdRead);
#endif
            const auto fired = Clock::now();
            // Ids are collected first and called afterwards, since on_timer may register or
            // unregister timers and so invalidate an iteration over the list. Each id is looked up
            // once more before its call, in case an earlier callback removed it.
            std::vector<cl::Id> due;
            for (Timer& t : timers)
                if (t.next <= fired) {
                    due.push_back(t.id);
                    // Counted from now and not from the missed time, so a late timer fires once
                    // instead of catching up. One of 20 ms served 50 ms late is next due 20 ms
                    // from here.
                    t.next = fired + milliseconds(t.ms);
                }
            for (cl::Id id : due)
                if (std::any_of(timers.begin(), timers.end(), [id](const Timer& t) { return t.id == id; }))
                    timerFace()->on_timer(plugin, id);
        }
        return true;
    }
    void run(milliseconds time) {
        // The condition never holds, so the loop serves the plug-in for the whole time.
        runUntil([] { return false; }, time);
    }

    struct Timer {
        cl::Id id;
        uint32_t ms;
        Clock::time_point next;
    };

    cl::Host record{};
    // Set by Instance. It must not be null while timers or descriptors are registered, as the loop
    // calls through it unchecked.
    const cl::Plugin* plugin = nullptr; // the one the loop serves
    std::vector<Timer> timers;
    std::vector<int> fds;
    // Ids count upwards and are not reused, so a removed timer's id cannot match a later one.
    cl::Id nextTimer = 7;
    int flushRequests = 0;
    std::vector<uint32_t> rescans; // the flags of each params rescan
    int dirtyMarks = 0;
    std::vector<std::pair<uint32_t, uint32_t>> resizes;
    // Plain flags, not derived from the calling thread: a test sets them to suit the call it is
    // about to make.
    bool mainThread = true;   // what thread-check answers
    bool audioThread = false; // likewise
    bool offerLoop = true;  // timer-support and posix-fd-support offered

  private:
    // Asked of the plug-in at each call and used without a null check, so a plug-in that registers
    // timers must offer this extension itself.
    const cl::PluginTimerSupport* timerFace() const {
        return static_cast<const cl::PluginTimerSupport*>(
            plugin->get_extension(plugin, cl::kTimerSupportId));
    }
    const cl::PluginPosixFdSupport* fdFace() const {
        return static_cast<const cl::PluginPosixFdSupport*>(
            plugin->get_extension(plugin, cl::kPosixFdSupportId));
    }

    // The tables are static and shared by all Hosts; each callback finds its own Host through the
    // pointer it is given. The returned addresses therefore stay valid after the call.
    static const void* extension(const cl::Host* h, const char* id) {
        static const cl::HostParams params = {
            [](const cl::Host* h, uint32_t flags) { of(h).rescans.push_back(flags); },
            [](const cl::Host*, cl::Id, uint32_t) {},
            [](const cl::Host* h) { ++of(h).flushRequests; }};
        static const cl::HostState state = {[](const cl::Host* h) { ++of(h).dirtyMarks; }};
        static const cl::HostGui gui = {
            [](const cl::Host*) {},
            [](const cl::Host* h, uint32_t w, uint32_t hgt) {
                of(h).resizes.push_back({w, hgt});
                return true;
            },
            [](const cl::Host*) { return true; }, [](const cl::Host*) { return true; },
            [](const cl::Host*, bool) {}};
        static const cl::HostTimerSupport timers = {
            [](const cl::Host* h, uint32_t ms, cl::Id* id) {
                Host& self = of(h);
                // A period of zero would be due on every pass of the loop, so it is refused, as is
                // a null place for the id. The first call comes one full period after registering.
                if (ms == 0 || !id) return false;
                *id = self.nextTimer++;
                self.timers.push_back({*id, ms, Clock::now() + milliseconds(ms)});
                return true;
            },
            [](const cl::Host* h, cl::Id id) {
                auto& list = of(h).timers;
                auto it = std::find_if(list.begin(), list.end(),
                                       [id](const Timer& t) { return t.id == id; });
                if (it == list.end()) return false;
                list.erase(it);
                return true;
            }};
        static const cl::HostPosixFdSupport fds = {
            [](const cl::Host* h, int fd, uint32_t) {
                auto& list = of(h).fds;
                // A descriptor is listed at most once; a second registration is refused and leaves
                // the first in place. The flags are not kept, as the loop watches for reading.
                if (fd < 0 || std::find(list.begin(), list.end(), fd) != list.end()) return false;
                list.push_back(fd);
                return true;
            },
            [](const cl::Host*, int, uint32_t) { return true; },
            [](const cl::Host* h, int fd) {
                auto& list = of(h).fds;
                auto it = std::find(list.begin(), list.end(), fd);
                if (it == list.end()) return false;
                list.erase(it);
                return true;
            }};
        static const cl::HostThreadCheck threads = {
            [](const cl::Host* h) { return of(h).mainThread; },
            [](const cl::Host* h) { return of(h).audioThread; }};
        // Compared by content, so the plug-in may pass its own copy of the id. A null id is not
        // allowed.
        const std::string name = id;
        if (name == cl::kParamsId) return &params;
        if (name == cl::kStateId) return &state;
        if (name == cl::kGuiId) return &gui;
        if (name == cl::kThreadCheckId) return &threads;
        // The order matters: the extensions above are offered in any case, while the two below
        // disappear when offerLoop is false.
        if (!of(h).offerLoop) return nullptr;
        if (name == cl::kTimerSupportId) return &timers;
        if (name == cl::kPosixFdSupportId) return &fds;
        return nullptr;
    }
};

// Events for one block, kept in the order they are added.
class InEvents {
  public:
    InEvents() {
        list.ctx = this;
        list.size = [](const cl::InputEvents* l) {
            return uint32_t(static_cast<const InEvents*>(l->ctx)->items.size());
        };
        list.get = [](const cl::InputEvents* l, uint32_t i) -> const cl::EventHeader* {
            const auto& items = static_cast<const InEvents*>(l->ctx)->items;
            // The header is the first member of each event type, so this address also serves as
            // that of the whole event. An index past the end gives null.
            return i < items.size() ? &items[i].header : nullptr;
        };
    }
    InEvents(const InEvents&) = delete;
    InEvents& operator=(const InEvents&) = delete;

    // The time is an offset in frames within the block. Nothing is sorted here, so events must be
    // added in rising time, as the plug-in expects to receive them.
    void note(uint32_t time, bool on, int16_t key, double velocity, int32_t id = -1,
              int16_t channel = 0) {
        Any& a = add(on ? cl::kNoteOn : cl::kNoteOff, sizeof(cl::NoteEvent), time);
        a.note.note_id = id;
        a.note.port_index = 0;
        a.note.channel = channel;
        a.note.key = key;
        a.note.velocity = velocity;
    }
    void midi(uint32_t time, uint8_t status, uint8_t key, uint8_t velocity) {
        Any& a = add(cl::kMidi, sizeof(cl::MidiEvent), time);
        a.midi.port_index = 0;
        a.midi.data[0] = status;
        a.midi.data[1] = key;
        a.midi.data[2] = velocity;
    }
    void param(uint32_t time, cl::Id id, double value) {
        Any& a = add(cl::kParamValue, sizeof(cl::ParamValueEvent), time);
        a.param.param_id = id;
        // In CLAP, -1 is the wildcard: the value applies to the parameter as a whole and not to
        // one note, port, channel or key.
        a.param.note_id = -1;
        a.param.port_index = -1;
        a.param.channel = -1;
        a.param.key = -1;
        a.param.value = value;
    }
    void transport(uint32_t time, const cl::TransportEvent& t) {
        Any& a = add(cl::kTransport, sizeof(cl::TransportEvent), time);
        // Assigning t overwrites the shared header, including its time. The header made by add is
        // saved and put back, so the event keeps the time passed in here.
        const cl::EventHeader header = a.header;
        a.transport = t;
        a.transport.header = header;
    }

    cl::InputEvents list{};

  private:
    union Any {
        cl::EventHeader header;
        cl::NoteEvent note;
        cl::MidiEvent midi;
        cl::ParamValueEvent param;
        cl::TransportEvent transport;
    };
    Any& add(uint16_t type, uint32_t size, uint32_t time) {
        Any& a = items.emplace_back();
        // Clears the whole union, so fields that the callers leave unset read as zero. The header
        // then gets the size of the actual event type and not that of the union.
        std::memset(&a, 0, sizeof a);
        a.header = {size, time, cl::kCoreEventSpace, type, 0};
        return a;
    }
    // A deque leaves existing elements in place when it grows at the end, so the reference from
    // add and the pointers handed out by get stay valid as more events are added.
    std::deque<Any> items;
};

// A playing transport at `tempo` and `beats`.
inline cl::TransportEvent playing(double tempo, double beats, bool play = true) {
    cl::TransportEvent t{};
    t.header = {sizeof t, 0, cl::kCoreEventSpace, cl::kTransport, 0};
    t.flags = cl::kHasTempo | cl::kHasBeatsTimeline | (play ? cl::kIsPlaying : 0);
    t.tempo = tempo;
    // Beats travel as fixed-point integers: 1.5 beats becomes 1.5 times kBeatTimeFactor, rounded
    // to the nearest whole number.
    t.song_pos_beats = cl::BeatTime(std::llround(beats * double(cl::kBeatTimeFactor)));
    return t;
}

// What a plug-in sent, as "begin 100", "value 100 0.25", "end 100".
class OutEvents {
  public:
    OutEvents() {
        list.ctx = this;
        list.try_push = [](const cl::OutputEvents* l, const cl::EventHeader* e) {
            auto& self = *static_cast<OutEvents*>(l->ctx);
            // With no room left the event is refused and not recorded, as by a host whose queue is
            // full. A test sets room to a small number to see how the plug-in copes.
            if (self.room == 0) return false;
            --self.room;
            // Turned into text at once, because the event need not outlive this call.
            self.sent.push_back(describe(e));
            return true;
        };
    }
    OutEvents(const OutEvents&) = delete;
    OutEvents& operator=(const OutEvents&) = delete;

    static std::string describe(const cl::EventHeader* e) {
        if (e->type == cl::kParamValue) {
            const auto* v = reinterpret_cast<const cl::ParamValueEvent*>(e);
            // std::to_string writes six decimals, so 0.25 for parameter 100 reads "value 100
            // 0.250000"; comparisons must use that form.
            return "value " + std::to_string(v->param_id) + " " + std::to_string(v->value);
        }
        const auto* g = reinterpret_cast<const cl::ParamGestureEvent*>(e);
        if (e->type == cl::kParamGestureBegin) return "begin " + std::to_string(g->param_id);
        if (e->type == cl::kParamGestureEnd) return "end " + std::to_string(g->param_id);
        return "other " + std::to_string(e->type);
    }

    cl::OutputEvents list{};
    std::vector<std::string> sent;
    size_t room = SIZE_MAX; // events it still takes
};

// A memory stream moving at most `piece` bytes per call; `failAt` bytes in
// it answers -1.
struct Streams {
    explicit Streams(uint64_t piece = 100) : piece(piece) {
        out.ctx = this;
        out.write = [](const cl::OStream* s, const void* buffer, uint64_t size) -> int64_t {
            auto& self = *static_cast<Streams*>(s->ctx);
            ++self.calls;
            self.largest = std::max(self.largest, size);
            // Tested before writing, so the stream may end up past failAt. With piece 100 and
            // failAt 250, three full writes succeed and leave 300 bytes; the fourth answers -1.
            if (self.bytes.size() >= self.failAt) return -1;
            // A short write is a success, so the plug-in has to call again with the rest.
            const uint64_t n = std::min(size, self.piece);
            const auto* from = static_cast<const uint8_t*>(buffer);
            self.bytes.insert(self.bytes.end(), from, from + n);
            return int64_t(n);
        };
        in.ctx = this;
        in.read = [](const cl::IStream* s, void* buffer, uint64_t size) -> int64_t {
            auto& self = *static_cast<Streams*>(s->ctx);
            ++self.calls;
            self.largest = std::max(self.largest, size);
            if (self.position >= self.failAt) return -1;
            // At the end of the bytes n becomes 0, which tells the reader that the stream is
            // finished. Reading the same bytes again needs position set back to 0.
            const uint64_t n = std::min({size, self.piece, uint64_t(self.bytes.size() - self.position)});
            if (n > 0) std::memcpy(buffer, self.bytes.data() + self.position, n);
            self.position += n;
            return int64_t(n);
        };
    }
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    cl::OStream out{};
    cl::IStream in{};
    uint64_t piece;
    std::vector<uint8_t> bytes;
    size_t position = 0;
    size_t failAt = SIZE_MAX;
    int calls = 0;
    uint64_t largest = 0;
};

// A stereo block of 32- or 64-bit samples, each holding a marker until written.
struct Block {
    static constexpr double kUntouched = 12345.0;

    explicit Block(uint32_t frames, bool doubles = false)
        : f32(2 * size_t(frames), float(kUntouched)), f64(2 * size_t(frames), kUntouched) {
        ch32[0] = f32.data();
        ch32[1] = f32.data() + frames;
        ch64[0] = f64.data();
        ch64[1] = f64.data() + frames;
        out.channel_count = 2;
        // Both channels start out marked constant, so a plug-in that writes a changing signal has
        // to clear their bits.
        out.constant_mask = 3;
        if (doubles)
            out.data64 = ch64;
        else
            out.data32 = ch32;
        // In CLAP, -1 means that no steady time is available.
        data.steady_time = -1;
        data.frames_count = frames;
        data.audio_outputs = &out;
        data.audio_outputs_count = 1;
    }

    cl::Process data{};
    cl::AudioBuffer out{};
    std::vector<float> f32;
    std::vector<double> f64;
    float* ch32[2];
    double* ch64[2];
};

// An instance made through `factory` for `host`, initialised, and destroyed
// with the test.
class Instance {
  public:
    Instance(const cl::Factory* factory, Host& host, const char* id = "com.mirl.tesk")
        : plugin(factory->create_plugin(factory, &host.record, id)), host(host) {
        // A plug-in whose init fails is destroyed at once and plugin becomes null, so tests should
        // check it before use. A second Instance on the same Host takes over its loop.
        if (plugin && !plugin->init(plugin)) {
            plugin->destroy(plugin);
            plugin = nullptr;
        }
        host.plugin = plugin;
    }
    ~Instance() {
        if (!plugin) return;
        if (active) plugin->deactivate(plugin);
        plugin->destroy(plugin);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    template <class Face> const Face* face(const char* id) const {
        return static_cast<const Face*>(plugin->get_extension(plugin, id));
    }
    const cl::PluginParams* params() const { return face<cl::PluginParams>(cl::kParamsId); }
    const cl::PluginState* state() const { return face<cl::PluginState>(cl::kStateId); }
    const cl::PluginGui* gui() const { return face<cl::PluginGui>(cl::kGuiId); }

    // Activates, then starts processing as the audio thread.
    bool activate(double rate = 48000) {
        // Allows blocks of 1 to 4096 frames. active is kept even if start_processing then fails,
        // so the destructor still deactivates.
        active = plugin->activate(plugin, rate, 1, 4096);
        // start_processing belongs to the audio thread, so thread-check must say so during that
        // call and no longer.
        host.audioThread = true;
        const bool started = active && plugin->start_processing(plugin);
        host.audioThread = false;
        return started;
    }
    int32_t process(Block& block, InEvents* in = nullptr, OutEvents* out = nullptr,
                    const cl::TransportEvent* transport = nullptr) {
        // CLAP requires both event lists to be present, so empty or unread ones fill in for those
        // left out. A null transport is allowed and means that there is none.
        block.data.in_events = in ? &in->list : &none.list;
        block.data.out_events = out ? &out->list : &ignored.list;
        block.data.transport = transport;
        return plugin->process(plugin, &block.data);
    }
    std::vector<uint8_t> save(uint64_t piece = 100) const {
        Streams s(piece);
        // A failed save gives an empty vector, even if some bytes had already been written.
        if (!state()->save(plugin, &s.out)) return {};
        return s.bytes;
    }

    const cl::Plugin* plugin;
    Host& host;
    bool active = false;
    InEvents none;     // for blocks without events
    OutEvents ignored; // for blocks whose output is not looked at
};

} // namespace chost
