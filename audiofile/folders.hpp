#pragma once
// Folders and names the desktop gives us.
#include <optional>
#include <string>

namespace tl {

// The user's music folder: XDG_MUSIC_DIR from the user-dirs configuration,
// else $HOME/Music; nothing without a home folder. It may not exist yet.
std::optional<std::string> musicFolder();

// Eight random upper-case hexadecimal digits from the system's random source.
std::string uniqueTag();

} // namespace tl
