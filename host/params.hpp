#pragma once
// The four host parameters in this face's terms; the table, cells and value
// rules are the instrument's (instrument/params.hpp).
#include <cstdint>

#include "instrument/params.hpp"

namespace tlvst {

using tli::kBypass;
using tli::kHostPlay;
using tli::kLevel;
using tli::kMix;

using tli::cell;
using tli::known;
using tli::settle;

// The parameter flags of a row: every parameter can be automated, and the
// bypass switch is marked as such.
int32_t flagsOf(const tli::Param& row);

} // namespace tlvst
