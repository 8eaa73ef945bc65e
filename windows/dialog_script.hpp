#pragma once
// The dialogs with a scripted user, for tests. As soon as the dialog shows its
// first folder, the user types `typed` into the file name box (over what it
// proposes; an empty text leaves the proposal) and presses OK, or without
// `typed` presses Cancel; the dialog then ends as it would for a real user.
// Asked whether to replace a file that exists, the user says `replace`, and
// after a no presses Cancel.
#include <optional>
#include <string>

#include "windows/dialogs.hpp"

namespace tl::win {

struct DialogScript {
    std::optional<std::string> typed;
    bool replace = false;
};

bool openFileDialog(HWND owner, const Answer& done, const DialogScript& script);
bool saveFileDialog(HWND owner, const std::string& proposedName,
                    const std::optional<std::string>& folder, const Answer& done,
                    const DialogScript& script);

} // namespace tl::win
