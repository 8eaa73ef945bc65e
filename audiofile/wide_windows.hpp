#pragma once
// Windows' edge: paths and texts are UTF-8 inside, UTF-16 at the system's calls.
#include <windows.h>

#include <string>

namespace tl {

std::wstring wide(const std::string& utf8);
std::string narrow(const wchar_t* text);

// A path for the wide file calls: separators made backslashes, and a long
// absolute one given the \\?\ form (\\?\UNC\ for a share) that lifts the
// 260-character limit. One already in that form is kept as it is.
std::wstring widePath(const std::string& path);

// The system's own message for an error code, in one line.
std::string reason(DWORD error);

} // namespace tl
