#pragma once
// Replacing a file whole: a reader sees the old file or the new one, never a mix.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tl {

// Writes `bytes` to a fresh temporary file in `path`'s folder, syncs it and
// renames it over `path`; on any failure the temporary file is removed and
// `path` is left as it was. Never throws.
bool replaceFile(const std::string& path, const uint8_t* bytes, size_t size);

} // namespace tl
