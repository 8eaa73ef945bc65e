#pragma once
// file:// URIs as drags carry them (text/uri-list).
#include <string>
#include <string_view>
#include <vector>

namespace tl {

// "file://" and the absolute path, every byte outside the unreserved set and
// '/' percent-encoded.
std::string fileURI(std::string_view path);

// The URIs of a text/uri-list: lines ending in CRLF (a bare LF is taken too),
// '#' comment lines and empty lines skipped, surrounding white space trimmed.
// Lines holding NUL or other control bytes are dropped; at most `limit` URIs.
std::vector<std::string> parseURIList(std::string_view data, size_t limit = 64);

} // namespace tl
