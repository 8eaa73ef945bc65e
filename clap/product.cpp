#include "clap/product.hpp"

#include <cstring>
#include <new>

#include "clap/instance.hpp"
#include "clap/presets.hpp"
#include "instrument/names.hpp"

namespace tlclap {
namespace {

const char* const features[] = {"instrument", "sampler", "granular", "stereo", nullptr};

const cl::Descriptor plugin = {
    cl::kVersion,
    kPluginId,
    tli::name,
    tli::company,
    "",
    "",
    "",
    "1.0",
    "Tempo-synced granular texture loops from a short sample",
    features,
};

uint32_t count(const cl::Factory*) {
    return 1;
}

const cl::Descriptor* describe(const cl::Factory*, uint32_t index) {
    return index == 0 ? &plugin : nullptr;
}

const cl::Plugin* create(const cl::Factory*, const cl::Host* host, const char* id) {
    if (!host || !id || std::strcmp(id, kPluginId) != 0 || !cl::compatible(host->clap_version))
        return nullptr;
    try {
        return &(new Instance(host))->plugin;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

const cl::Descriptor& descriptor() {
    return plugin;
}

const cl::Factory factory = {count, describe, create};

// Nothing to set up: instances share nothing but the engine's demo source.
bool initModule(const char*) {
    return true;
}

void deinitModule() {}

const void* factoryOf(const char* id) {
    if (!id) return nullptr;
    if (std::strcmp(id, cl::kPluginFactoryId) == 0) return &factory;
    if (std::strcmp(id, cl::kPresetDiscoveryFactoryId) == 0 ||
        std::strcmp(id, cl::kPresetDiscoveryFactoryCompatId) == 0)
        return &presetFactory;
    return nullptr;
}

} // namespace tlclap
