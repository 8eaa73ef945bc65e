#pragma once
// The prompt field's text on the system clipboard (CF_UNICODETEXT).
#include <windows.h>

#include <string>

#include "panel/platform.hpp"

namespace tl::win {

// False when the clipboard could not be opened or filled.
bool copyText(HWND owner, const std::string& utf8);
// The clipboard's text as UTF-8; nothing when it holds none or cannot be
// opened, `tooLarge` above kPasteBytes.
PasteAnswer pasteText(HWND owner);

} // namespace tl::win
