/*
 * Describes the memory layout a CLAP host and this plug-in share for presets, as plain C structs
 * of function pointers and string pointers. Indexing starts at the factory, whose create makes a
 * provider for a given indexer; the provider's init declares file types, locations and sound packs
 * to that indexer, and get_metadata then reports the presets of one location through a receiver.
 * Loading is separate: the plug-in side takes a location and load key, the host side hears of
 * success or failure. Both sides read these records by position, so field order, field types and
 * enum values must stay as they are.
 */
#pragma once
// CLAP 1.2's preset discovery factory and the preset-load extension, as the
// published C declarations lay them out.
#include <cstdint>

#include "clap/abi/entry.hpp"

namespace cl {

inline constexpr const char* kPresetDiscoveryFactoryId = "clap.preset-discovery-factory/2";
inline constexpr const char* kPresetDiscoveryFactoryCompatId =
    "clap.preset-discovery-factory/draft-2";
// The plug-in's extension table answers this id and the compat id below with one and the same
// record, so PluginPresetLoad has to suit both.
inline constexpr const char* kPresetLoadId = "clap.preset-load/2";
inline constexpr const char* kPresetLoadCompatId = "clap.preset-load.draft/2";

// Passed as location_kind with a location and a load key. For a file the location is the path;
// inside the plug-in the location is null, and the load key alone picks the preset.
enum : uint32_t {
    kPresetLocationFile = 0,   // a path on the file system
    kPresetLocationPlugin = 1, // inside the plug-in; the location is null
};

// Separate bits, to be joined with |: factory and demo content together are 1 | 4 = 5.
enum : uint32_t {
    kPresetFactoryContent = 1 << 0,
    kPresetUserContent = 1 << 1,
    kPresetDemoContent = 1 << 2,
    kPresetFavorite = 1 << 3,
};

using Timestamp = uint64_t; // seconds since 1970; 0 unknown

struct UniversalPluginId {
    const char* abi; // "clap"
    const char* id;
};

// Filled in by the host and called by the provider during get_metadata. begin_preset opens a
// preset and the calls after it describe that one, until the next begin_preset; when it returns
// false the provider must stop calling. Each callback takes the record itself first, so its
// implementer can reach its own state through receiver_data.
struct PresetMetadataReceiver {
    void* receiver_data;
    void (*on_error)(const PresetMetadataReceiver* receiver, int32_t os_error,
                     const char* error_message);
    bool (*begin_preset)(const PresetMetadataReceiver* receiver, const char* name,
                         const char* load_key);
    void (*add_plugin_id)(const PresetMetadataReceiver* receiver, const UniversalPluginId* id);
    void (*set_soundpack_id)(const PresetMetadataReceiver* receiver, const char* soundpack_id);
    void (*set_flags)(const PresetMetadataReceiver* receiver, uint32_t flags);
    void (*add_creator)(const PresetMetadataReceiver* receiver, const char* creator);
    void (*set_description)(const PresetMetadataReceiver* receiver, const char* description);
    void (*set_timestamps)(const PresetMetadataReceiver* receiver, Timestamp creation,
                           Timestamp modification);
    void (*add_feature)(const PresetMetadataReceiver* receiver, const char* feature);
    void (*add_extra_info)(const PresetMetadataReceiver* receiver, const char* key,
                           const char* value);
};

struct PresetFiletype {
    const char* name;
    const char* description;
    const char* file_extension; // without the '.'
};

// kind decides how location is read: a path for kPresetLocationFile, null for
// kPresetLocationPlugin.
struct PresetLocation {
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;
};

struct PresetSoundpack {
    uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    Timestamp release_timestamp;
};

struct PresetProviderDescriptor {
    Version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

// The host calls init before get_metadata and destroy last; the record must not be used after
// destroy.
struct PresetProvider {
    const PresetProviderDescriptor* desc;
    void* provider_data;
    bool (*init)(const PresetProvider* provider);
    void (*destroy)(const PresetProvider* provider);
    bool (*get_metadata)(const PresetProvider* provider, uint32_t location_kind,
                         const char* location, const PresetMetadataReceiver* receiver);
    const void* (*get_extension)(const PresetProvider* provider, const char* id);
};

struct PresetIndexer {
    Version clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const PresetIndexer* indexer, const PresetFiletype* filetype);
    bool (*declare_location)(const PresetIndexer* indexer, const PresetLocation* location);
    bool (*declare_soundpack)(const PresetIndexer* indexer, const PresetSoundpack* soundpack);
    const void* (*get_extension)(const PresetIndexer* indexer, const char* id);
};

struct PresetDiscoveryFactory {
    uint32_t (*count)(const PresetDiscoveryFactory* factory);
    const PresetProviderDescriptor* (*get_descriptor)(const PresetDiscoveryFactory* factory,
                                                      uint32_t index);
    // Returns null when no provider can be made; otherwise the caller ends the provider's life
    // through its destroy.
    const PresetProvider* (*create)(const PresetDiscoveryFactory* factory,
                                    const PresetIndexer* indexer, const char* provider_id);
};

struct PluginPresetLoad {
    bool (*from_location)(const Plugin* plugin, uint32_t location_kind, const char* location,
                          const char* load_key);
};

struct HostPresetLoad {
    void (*on_error)(const Host* host, uint32_t location_kind, const char* location,
                     const char* load_key, int32_t os_error, const char* message);
    void (*loaded)(const Host* host, uint32_t location_kind, const char* location,
                   const char* load_key);
};

} // namespace cl
