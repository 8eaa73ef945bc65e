#pragma once
// The panel's window as an OLE drop target: files (CF_HDROP) only, copy only.
// The caller has initialised OLE on this thread.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/panel.hpp"

namespace tl::win {

struct DropHandler {
    // The dragged files as UTF-8 paths (empty when the data holds no files).
    std::function<DragOperation(const std::vector<std::string>& paths)> entered;
    std::function<void()> exited;
    std::function<bool(const std::vector<std::string>& paths)> dropped;
};

class DropRegistration {
  public:
    virtual ~DropRegistration() = default; // revokes the target
};

// Registers `window` as a drop target; null when OLE refused it.
std::unique_ptr<DropRegistration> acceptDrops(HWND window, DropHandler handler);

} // namespace tl::win
