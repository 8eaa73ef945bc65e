#pragma once
// The state extension: the engine's XTL1 stream through the host's byte
// streams, moved in the same chunks as through the VST 3 stream.
#include "clap/abi/events.hpp"
#include "clap/abi/extensions.hpp"
#include "engine/transfer.hpp"

namespace tlclap {

extern const cl::PluginState stateFace;

tl::Reader readerOf(const cl::IStream* stream);
tl::Writer writerOf(const cl::OStream* stream);

} // namespace tlclap
