#pragma once
// The factory bank as the VST 3 face's one program list.
#include <cstdint>

namespace tlvst {

constexpr uint32_t kProgramParam = 110; // "Program", the program-change parameter
constexpr int32_t kFactoryList = 1;     // the program list's id

} // namespace tlvst
