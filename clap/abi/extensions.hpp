#pragma once
// The extensions this module offers (plug-in side) and asks its host for
// (host side), with their identifiers.
#include <cstdint>

#include "clap/abi/entry.hpp"
#include "clap/abi/events.hpp"

namespace cl {

// audio-ports
inline constexpr const char* kAudioPortsId = "clap.audio-ports";
inline constexpr const char* kPortMono = "mono";
inline constexpr const char* kPortStereo = "stereo";
constexpr uint32_t kAudioPortIsMain = 1u << 0;
constexpr uint32_t kAudioPortSupports64Bits = 1u << 1;
constexpr uint32_t kAudioPortPrefers64Bits = 1u << 2;
constexpr uint32_t kAudioPortRequiresCommonSampleSize = 1u << 3;

struct AudioPortInfo {
    Id id;
    char name[kNameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    Id in_place_pair;
};

struct PluginAudioPorts {
    uint32_t (*count)(const Plugin* plugin, bool is_input);
    bool (*get)(const Plugin* plugin, uint32_t index, bool is_input, AudioPortInfo* info);
};

// note-ports
inline constexpr const char* kNotePortsId = "clap.note-ports";
constexpr uint32_t kNoteDialectClap = 1u << 0;
constexpr uint32_t kNoteDialectMidi = 1u << 1;
constexpr uint32_t kNoteDialectMidiMpe = 1u << 2;
constexpr uint32_t kNoteDialectMidi2 = 1u << 3;

struct NotePortInfo {
    Id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[kNameSize];
};

struct PluginNotePorts {
    uint32_t (*count)(const Plugin* plugin, bool is_input);
    bool (*get)(const Plugin* plugin, uint32_t index, bool is_input, NotePortInfo* info);
};

// params
inline constexpr const char* kParamsId = "clap.params";
constexpr uint32_t kParamIsStepped = 1u << 0;
constexpr uint32_t kParamIsPeriodic = 1u << 1;
constexpr uint32_t kParamIsHidden = 1u << 2;
constexpr uint32_t kParamIsReadonly = 1u << 3;
constexpr uint32_t kParamIsBypass = 1u << 4;
constexpr uint32_t kParamIsAutomatable = 1u << 5;
constexpr uint32_t kParamRequiresProcess = 1u << 15;
constexpr uint32_t kParamIsEnum = 1u << 16;

struct ParamInfo {
    Id id;
    uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize];
    double min_value;
    double max_value;
    double default_value;
};

struct PluginParams {
    uint32_t (*count)(const Plugin* plugin);
    bool (*get_info)(const Plugin* plugin, uint32_t index, ParamInfo* info);
    bool (*get_value)(const Plugin* plugin, Id id, double* value);
    bool (*value_to_text)(const Plugin* plugin, Id id, double value, char* text,
                          uint32_t capacity);
    bool (*text_to_value)(const Plugin* plugin, Id id, const char* text, double* value);
    void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

constexpr uint32_t kRescanValues = 1u << 0;
constexpr uint32_t kRescanText = 1u << 1;
constexpr uint32_t kRescanInfo = 1u << 2;
constexpr uint32_t kRescanAll = 1u << 3;

struct HostParams {
    void (*rescan)(const Host* host, uint32_t flags);
    void (*clear)(const Host* host, Id id, uint32_t flags);
    void (*request_flush)(const Host* host);
};

// state
inline constexpr const char* kStateId = "clap.state";

struct PluginState {
    bool (*save)(const Plugin* plugin, const OStream* stream);
    bool (*load)(const Plugin* plugin, const IStream* stream);
};

struct HostState {
    void (*mark_dirty)(const Host* host);
};

// gui
inline constexpr const char* kGuiId = "clap.gui";
inline constexpr const char* kWindowApiX11 = "x11";
inline constexpr const char* kWindowApiWin32 = "win32";

struct Window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct GuiResizeHints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct PluginGui {
    bool (*is_api_supported)(const Plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const Plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const Plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const Plugin* plugin);
    bool (*set_scale)(const Plugin* plugin, double scale);
    bool (*get_size)(const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const Plugin* plugin);
    bool (*get_resize_hints)(const Plugin* plugin, GuiResizeHints* hints);
    bool (*adjust_size)(const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const Plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const Plugin* plugin, const Window* window);
    bool (*set_transient)(const Plugin* plugin, const Window* window);
    void (*suggest_title)(const Plugin* plugin, const char* title);
    bool (*show)(const Plugin* plugin);
    bool (*hide)(const Plugin* plugin);
};

struct HostGui {
    void (*resize_hints_changed)(const Host* host);
    bool (*request_resize)(const Host* host, uint32_t width, uint32_t height);
    bool (*request_show)(const Host* host);
    bool (*request_hide)(const Host* host);
    void (*closed)(const Host* host, bool was_destroyed);
};

// timer-support
inline constexpr const char* kTimerSupportId = "clap.timer-support";

struct PluginTimerSupport {
    void (*on_timer)(const Plugin* plugin, Id timer_id);
};

struct HostTimerSupport {
    bool (*register_timer)(const Host* host, uint32_t period_ms, Id* timer_id);
    bool (*unregister_timer)(const Host* host, Id timer_id);
};

// posix-fd-support
inline constexpr const char* kPosixFdSupportId = "clap.posix-fd-support";
constexpr uint32_t kFdRead = 1u << 0;
constexpr uint32_t kFdWrite = 1u << 1;
constexpr uint32_t kFdError = 1u << 2;

struct PluginPosixFdSupport {
    void (*on_fd)(const Plugin* plugin, int fd, uint32_t flags);
};

struct HostPosixFdSupport {
    bool (*register_fd)(const Host* host, int fd, uint32_t flags);
    bool (*modify_fd)(const Host* host, int fd, uint32_t flags);
    bool (*unregister_fd)(const Host* host, int fd);
};

// latency
inline constexpr const char* kLatencyId = "clap.latency";

struct PluginLatency {
    uint32_t (*get)(const Plugin* plugin);
};

struct HostLatency {
    void (*changed)(const Host* host);
};

// tail
inline constexpr const char* kTailId = "clap.tail";

struct PluginTail {
    uint32_t (*get)(const Plugin* plugin);
};

struct HostTail {
    void (*changed)(const Host* host);
};

// thread-check
inline constexpr const char* kThreadCheckId = "clap.thread-check";

struct HostThreadCheck {
    bool (*is_main_thread)(const Host* host);
    bool (*is_audio_thread)(const Host* host);
};

static_assert(sizeof(AudioPortInfo) == 288);
static_assert(sizeof(NotePortInfo) == 268);
static_assert(sizeof(ParamInfo) == 1320);
static_assert(sizeof(Window) == 16);
static_assert(sizeof(GuiResizeHints) == 12);

} // namespace cl
