#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tl {

// The local path a location names: a plain path as it is, a file:// URI
// (empty or "localhost" host, or the short form file:/path) percent-decoded;
// nothing for any other URL or for a malformed URI. A location is taken as a
// URL when it starts with a scheme and a colon before any slash, so a relative
// path whose first component holds a colon needs a leading "./".
std::optional<std::string> localPath(const std::string& location);

// The last component of a path as valid UTF-8 (invalid bytes become U+FFFD);
// empty when the path has none ("", "/", a trailing slash).
std::string lastComponent(const std::string& path);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool validUtf8(std::string_view text);

} // namespace tl
