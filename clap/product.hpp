#pragma once
// The module's one plug-in: its descriptor, the factory that makes it, and
// the calls of the entry table the module exports as `clap_entry`.
#include "clap/abi/entry.hpp"

namespace tlclap {

inline constexpr const char* kPluginId = "com.mirl.tesk";

const cl::Descriptor& descriptor();
extern const cl::Factory factory;

// The entry table's calls.
bool initModule(const char* path);
void deinitModule();
const void* factoryOf(const char* id); // the plug-in and preset discovery factories

} // namespace tlclap
