#pragma once
#include "engine/records.hpp"

namespace tl {

// "Glass garden": built once per process, shared by every engine.
SourceRef demo();

} // namespace tl
