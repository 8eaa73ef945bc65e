#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tl {

// How a system writes its paths. On Windows a drive letter ("C:") is no URL
// scheme, file:///C:/x names C:/x and file://server/share/x the share
// //server/share/x; a backslash also separates components.
enum class PathStyle { Posix, Windows };
#ifdef _WIN32
constexpr PathStyle kPathStyle = PathStyle::Windows;
#else
constexpr PathStyle kPathStyle = PathStyle::Posix;
#endif

// The local path a location names: a plain path as it is, a file:// URI
// (empty or "localhost" host, or the short form file:/path) percent-decoded;
// nothing for any other URL or for a malformed URI. A location is taken as a
// URL when it starts with a scheme and a colon before any slash, so a relative
// path whose first component holds a colon needs a leading "./".
std::optional<std::string> localPath(const std::string& location, PathStyle style = kPathStyle);

// Whether a path names its place without a working directory: "/..." on
// POSIX; on Windows a drive's "C:\..." or "C:/...", or a share or device path
// ("\\server\...", "\\?\...", either separator).
bool absolutePath(std::string_view path, PathStyle style = kPathStyle);

// The last component of a path as valid UTF-8 (invalid bytes become U+FFFD);
// empty when the path has none ("", "/", a trailing slash).
std::string lastComponent(const std::string& path, PathStyle style = kPathStyle);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool validUtf8(std::string_view text);

} // namespace tl
