#pragma once
// Drag WAV: an OLE drag offering one file as CF_HDROP, copy only. Modal: runs
// until the user drops or cancels. The caller has initialised OLE on this
// thread.
#include <string>

namespace tl::win {

// False when no drag could start (no such file, OLE refused).
bool dragFile(const std::string& path);

} // namespace tl::win
