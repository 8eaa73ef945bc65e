#pragma once
// The prompt sheet: a small modal panel that drops from the top edge of the
// panel, with a message, an explanation, one text field and two buttons.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "panel/geometry.hpp"

namespace tl {

constexpr Rect kSheet{230, 0, 480, 172};
constexpr Rect kSheetMessage{254, 22, 432, 20};
constexpr Rect kSheetInfo{254, 48, 432, 18};
constexpr Rect kSheetField{254, 80, 240, 26};
constexpr Rect kSheetCancel{510, 124, 84, 30};
constexpr Rect kSheetApply{602, 124, 84, 30};

// Which prompt is open: 0 none, 3 tempo, 7 seed (the region ids that open them).
constexpr int kNoPrompt = 0;

struct Prompt {
    int kind = kNoPrompt;
    std::string text;    // UTF-8
    size_t caret = 0;    // byte offset, on a character boundary
    size_t anchor = 0;   // the other end of the selection; equal to caret when none
    int pressed = 0;     // 1 Apply, 2 Cancel: the sheet button under the current press
    double scroll = 0;   // points the field's text is moved left to keep the caret in view
    uint64_t serial = 0; // tells this opening from later ones (a paste arrives later)
    // Where the caret can stand, as last drawn: byte offsets and their x in
    // panel points, so that a press in the field finds the nearest one.
    std::vector<std::pair<size_t, double>> stops;
    bool selecting = false; // a press in the field is being dragged

    bool open() const { return kind != kNoPrompt; }
    const char* message() const;
    const char* info() const;
};

} // namespace tl
