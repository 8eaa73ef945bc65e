#pragma once
// The plug-in side of the CLAP 1.x C ABI that this module uses: version,
// module entry, plug-in factory, descriptor, plug-in and host objects.
// Layouts follow the published C declarations exactly.
#include <cstdint>

namespace cl {

using Id = uint32_t;
constexpr Id kInvalidId = UINT32_MAX;

constexpr uint32_t kNameSize = 256;
constexpr uint32_t kPathSize = 1024;

struct Version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The version this module is written against.
constexpr Version kVersion = {1, 2, 0};

// A host or plug-in of any 1.x version can talk to any other.
constexpr bool compatible(Version v) {
    return v.major >= 1;
}

struct Host;
struct Process;

struct Descriptor {
    Version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features; // null-terminated
};

struct Plugin {
    const Descriptor* desc;
    void* plugin_data;
    bool (*init)(const Plugin* plugin);
    void (*destroy)(const Plugin* plugin);
    bool (*activate)(const Plugin* plugin, double sample_rate, uint32_t min_frames,
                     uint32_t max_frames);
    void (*deactivate)(const Plugin* plugin);
    bool (*start_processing)(const Plugin* plugin);
    void (*stop_processing)(const Plugin* plugin);
    void (*reset)(const Plugin* plugin);
    int32_t (*process)(const Plugin* plugin, const Process* process);
    const void* (*get_extension)(const Plugin* plugin, const char* id);
    void (*on_main_thread)(const Plugin* plugin);
};

// Results of Plugin::process.
enum : int32_t {
    kProcessError = 0,
    kProcessContinue = 1,
    kProcessContinueIfNotQuiet = 2,
    kProcessTail = 3,
    kProcessSleep = 4,
};

struct Host {
    Version clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension)(const Host* host, const char* id);
    void (*request_restart)(const Host* host);
    void (*request_process)(const Host* host);
    void (*request_callback)(const Host* host);
};

inline constexpr const char* kPluginFactoryId = "clap.plugin-factory";

struct Factory {
    uint32_t (*get_plugin_count)(const Factory* factory);
    const Descriptor* (*get_plugin_descriptor)(const Factory* factory, uint32_t index);
    const Plugin* (*create_plugin)(const Factory* factory, const Host* host, const char* plugin_id);
};

// The exported symbol `clap_entry` is one of these.
struct Entry {
    Version clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
};

} // namespace cl
