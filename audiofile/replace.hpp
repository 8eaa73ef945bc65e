#pragma once
// Replacing a file whole: a reader sees the old file or the new one, never a mix.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tl {

// Writes `bytes` to an unnamed temporary file in `path`'s folder, syncs it and
// puts it in place of `path`, whose permission bits it keeps (a new file gets
// 0666 less the umask). Where the file system has no unnamed files, a hidden
// named one stands in; ours left behind by a killed writer are removed at the
// next write into that folder. On failure `path` is left as it was, nothing
// else remains and `why` (when given) holds the system's reason. Never throws.
bool replaceFile(const std::string& path, const uint8_t* bytes, size_t size,
                 std::string* why = nullptr);

// The same for bytes made piece by piece: `fill` hands each piece in turn to
// the writer it is given, which returns false once writing has failed, and
// returns false itself to give up.
using PieceWriter = std::function<bool(const uint8_t* bytes, size_t size)>;
bool replaceFileWith(const std::string& path, const std::function<bool(const PieceWriter&)>& fill,
                     std::string* why = nullptr);

} // namespace tl
