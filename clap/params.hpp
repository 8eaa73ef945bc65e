#pragma once
// The four host parameters as the params extension shows them: values are
// the VST 3 face's normalized values, 0 to 1, with its texts.
#include "clap/abi/extensions.hpp"
#include "engine/engine.hpp"

namespace tlclap {

extern const cl::PluginParams paramsFace;

// Stores a host's value event of a known parameter in its cell; false for
// anything else. Any thread; no allocation.
bool applyParam(tl::Engine& engine, const cl::EventHeader* event);

} // namespace tlclap
