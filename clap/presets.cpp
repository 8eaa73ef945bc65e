/*
 * Lets a host index the built-in bank and preset files, and load either into an instance. On the
 * indexing side the factory creates a provider that remembers the host's indexer, init declares
 * what there is, and metadata reports the presets of a location. On the loading side fromLocation
 * turns a location and key into state stream bytes and restores the engine from them. The two
 * sides meet in the load key: metadata writes it with tl::presetKey and fromLocation looks it up
 * with tl::findPreset, so those must agree.
 */
#include "clap/presets.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "audiofile/paths.hpp"
#include "clap/abi/extensions.hpp"
#include "clap/instance.hpp"
#include "clap/product.hpp"
#include "engine/bank.hpp"
#include "instrument/preset_files.hpp"
#include "instrument/state.hpp"

namespace tlclap {
namespace {

// The largest stream: a 1024-byte name and 30 s of frames.
constexpr size_t kLargestStream = 212 + 1024 + 8 * 1'440'000;

// create compares against the same kPresetProviderId, so the id listed here is the one that can be
// created.
const cl::PresetProviderDescriptor provider = {cl::kVersion, kPresetProviderId,
                                               "MIRL TESK 1.0 presets", "MIRL"};
const cl::UniversalPluginId pluginId = {"clap", kPluginId};

// Fails when the host turns down a declaration. declare_soundpack may be missing and is then
// skipped; the other two are called unchecked because create has already refused an indexer
// without them.
bool init(const cl::PresetProvider* p) {
    const auto* indexer = static_cast<const cl::PresetIndexer*>(p->provider_data);
    const cl::PresetFiletype type = {"MIRL TESK 1.0 preset", "A patch, or a whole state",
                                     kPresetExtension};
    // The bank is compiled in, so its location is null and the presets differ by load key.
    const cl::PresetLocation bank = {cl::kPresetFactoryContent, "MIRL TESK 1.0 factory presets",
                                     cl::kPresetLocationPlugin, nullptr};
    const cl::PresetSoundpack pack = {cl::kPresetFactoryContent,
                                      kSoundpackId,
                                      "MIRL TESK 1.0 Factory",
                                      "Six presets for each style",
                                      nullptr,
                                      "MIRL",
                                      nullptr,
                                      0};
    return indexer->declare_filetype(indexer, &type) && indexer->declare_location(indexer, &bank) &&
           (!indexer->declare_soundpack || indexer->declare_soundpack(indexer, &pack));
}

void destroy(const cl::PresetProvider* p) {
    delete p;
}

// Empty stands for every failure: a file that cannot be opened, an empty one, or one past the
// limit.
std::vector<uint8_t> fileBytes(const char* path) {
    std::ifstream in(tl::fsPath(path), std::ios::binary); // UTF-8, as CLAP gives it
    if (!in) return {};
    std::vector<uint8_t> bytes;
    char block[65536];
    // The last block is usually short: read then fails but gcount is above 0, so the block is
    // still kept. A 70000-byte file takes two turns, 65536 and 4464 bytes, and a third read of 0
    // ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        bytes.insert(bytes.end(), block, block + in.gcount());
        // Tested after each block, so a huge file named by the host costs at most one block beyond
        // the limit in memory.
        if (bytes.size() > kLargestStream) return {};
    }
    return bytes;
}

// For the plug-in's own location, walks the whole bank; for a file, checks just its first four
// bytes. The full check of a file waits until fromLocation restores it.
bool metadata(const cl::PresetProvider*, uint32_t kind, const char* location,
              const cl::PresetMetadataReceiver* r) {
    if (!r) return false;
    if (kind == cl::kPresetLocationPlugin) {
        for (const tl::Preset& p : tl::bank()) {
            const std::string key = tl::presetKey(p);
            // False means the host wants no more, which is not an error, so the answer is still
            // true.
            if (!r->begin_preset(r, p.name, key.c_str())) return true;
            r->add_plugin_id(r, &pluginId);
            r->set_soundpack_id(r, kSoundpackId);
            r->set_flags(r, cl::kPresetFactoryContent);
            r->add_creator(r, "MIRL");
            r->add_feature(r, "instrument");
            r->add_feature(r, tl::modes[p.patch.mode]);
        }
        return true;
    }
    if (kind != cl::kPresetLocationFile || !location) return false;
    const std::vector<uint8_t> bytes = fileBytes(location);
    // The size is tested first, as memcmp must not read four bytes from a shorter vector; an
    // unreadable file is empty and ends here too.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "XTL1", 4) != 0) {
        if (r->on_error) r->on_error(r, 0, "not a MIRL TESK 1.0 preset");
        return false;
    }
    // A file holds a single preset, so it has no load key, and no name is given for it.
    if (!r->begin_preset(r, nullptr, nullptr)) return true;
    r->add_plugin_id(r, &pluginId);
    r->set_flags(r, cl::kPresetUserContent);
    return true;
}

const void* providerExtension(const cl::PresetProvider*, const char*) {
    return nullptr;
}

uint32_t count(const cl::PresetDiscoveryFactory*) {
    return 1;
}

const cl::PresetProviderDescriptor* descriptorAt(const cl::PresetDiscoveryFactory*,
                                                 uint32_t index) {
    return index == 0 ? &provider : nullptr;
}

// Returns null for an unknown id, for an indexer without the two required calls, or when memory
// runs out. The provider keeps the indexer's pointer without owning it, so the indexer must
// outlive it.
const cl::PresetProvider* create(const cl::PresetDiscoveryFactory*,
                                 const cl::PresetIndexer* indexer, const char* id) {
    if (!indexer || !id || std::strcmp(id, kPresetProviderId) != 0 || !indexer->declare_filetype ||
        !indexer->declare_location)
        return nullptr;
    // provider_data is a plain void*, hence the const_cast; init reads it back as const. The
    // provider's destroy deletes what is allocated here.
    return new (std::nothrow) cl::PresetProvider{&provider, const_cast<cl::PresetIndexer*>(indexer),
                                                 init,      destroy,
                                                 metadata,  providerExtension};
}

// Both sources end as the same kind of byte stream, so a bank preset and a file go through one
// restore. An unknown key, a missing argument or an unreadable file leaves bytes empty, and the
// engine is then not touched.
bool fromLocation(const cl::Plugin* plugin, uint32_t kind, const char* location, const char* key) {
    Instance& self = Instance::of(plugin);
    std::vector<uint8_t> bytes;
    if (kind == cl::kPresetLocationPlugin && key) {
        if (const tl::Preset* p = tl::findPreset(key))
            bytes = tli::presetStream(p->patch, p->mix, p->level);
    } else if (kind == cl::kPresetLocationFile && location) {
        bytes = fileBytes(location);
    }
    // Asked for at load time rather than kept in HostFaces; null when the host lacks it, and the
    // load works without the reports.
    const cl::HostPresetLoad* host =
        self.host->get_extension ? static_cast<const cl::HostPresetLoad*>(
                                       self.host->get_extension(self.host, cl::kPresetLoadId))
                                 : nullptr;
    // The empty test comes first, so restore never sees an empty stream; the same test picks the
    // message below.
    if (bytes.empty() || tli::restore(self.engine, bytes.data(), bytes.size(),
                                      tl::RestoreRender::OnWorker) != tli::Outcome::done) {
        if (host && host->on_error)
            host->on_error(self.host, kind, location, key, 0,
                           bytes.empty() ? "no such preset" : "not a MIRL TESK 1.0 preset");
        return false;
    }
    // The restore may have changed the parameters behind the host's back, so it is told to read
    // their values again before it hears that the preset is loaded.
    if (self.faces.params && self.faces.params->rescan)
        self.faces.params->rescan(self.host, cl::kRescanValues);
    if (host && host->loaded) host->loaded(self.host, kind, location, key);
    return true;
}

} // namespace

const cl::PresetDiscoveryFactory presetFactory = {count, descriptorAt, create};
const cl::PluginPresetLoad presetLoadFace = {fromLocation};

} // namespace tlclap
