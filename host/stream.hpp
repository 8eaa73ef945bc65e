#pragma once
// The engine's state reader and writer over a host stream.
#include "engine/transfer.hpp"
#include "interfaces/component.hpp"

namespace tlvst {

tl::Reader readerOf(mv::Stream* stream);
tl::Writer writerOf(mv::Stream* stream);

} // namespace tlvst
