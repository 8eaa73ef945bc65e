// Windows: the Known Folder of the user's music.
#include "audiofile/folders.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "audiofile/wide_windows.hpp"

namespace tl {

std::optional<std::string> musicFolder() {
    wchar_t* path = nullptr;
    std::optional<std::string> found;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Music, KF_FLAG_DEFAULT, nullptr, &path)) && path &&
        *path)
        found = narrow(path);
    CoTaskMemFree(path);
    return found;
}

} // namespace tl
