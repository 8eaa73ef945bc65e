#pragma once
// Keys as every window layer hands them to the panel: the field's shortcuts,
// which characters it takes, and the keys a host forwards to the editor.
#include <cstdint>
#include <optional>
#include <string>

#include "panel/panel.hpp"

namespace tl {

// The field's shortcuts with Control (or Command), for a letter in either
// case or its control character: select all, copy, cut, paste.
std::optional<Key> shortcut(uint32_t letter);

// Whether the field takes the code point as typed text.
bool printable(uint32_t cp);
void appendUtf8(uint32_t cp, std::string& out);

// A key a host forwards (the VST 3 view's onKeyDown: a UTF-16 character, a
// virtual key code and modifiers), given to the panel's prompt.
void forwardedKey(MIRLTESKPanel_100& panel, char16_t key, int16_t keyCode, int16_t modifiers);

} // namespace tl
