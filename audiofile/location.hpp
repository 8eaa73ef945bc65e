#pragma once
#include <optional>
#include <string>

namespace tl {

// The local path a location names: a plain path as it is, a file:// URI
// (empty or "localhost" host) percent-decoded; nothing for any other URL.
std::optional<std::string> localPath(const std::string& location);

} // namespace tl
