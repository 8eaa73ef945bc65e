#pragma once
// The drop target acceptDrops registers, for tests that call it directly.
#include <ole2.h>

#include "d2d/com.hpp"
#include "windows/drop.hpp"

namespace tl::win {

Com<IDropTarget> dropTarget(DropHandler handler);

} // namespace tl::win
