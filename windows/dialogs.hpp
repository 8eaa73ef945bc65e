#pragma once
// Load sample and Save WAV through the common item dialogs. Each call shows
// a modal dialog owned by `owner`, runs the dialog's own message loop and
// returns when it closes, having called `done` once with the answer (a UTF-8
// path). The window layer starts them from a message it posted to itself, so
// no host callback is waiting meanwhile. False, with `done` not called: no
// dialog could be made.
#include <windows.h>

#include <optional>
#include <string>

#include "panel/platform.hpp"

namespace tl::win {

bool openFileDialog(HWND owner, const Answer& done); // one WAV or AIFF file
// A WAV file, proposing `proposedName` in `folder` when there is one.
bool saveFileDialog(HWND owner, const std::string& proposedName,
                    const std::optional<std::string>& folder, const Answer& done);

} // namespace tl::win
