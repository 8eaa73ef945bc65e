#pragma once
// The one rule for every file the programs write, by what the path names:
// - a regular file, or nothing: replaced whole, so that a reader sees the old
//   file or the new one, never a mix; the new file keeps the old one's owner,
//   group, permission bits (never setuid, setgid or sticky) and extended
//   attributes, ACLs among them, where the process may set them;
// - a symbolic link: the file it names, resolved once (a dangling link
//   creates its target), by the rule for that file; the link stays;
// - a FIFO, a character device or a terminal: written into in place, never
//   created or renamed over;
// - a folder, a socket or a block device: refused, the reason naming it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tl {

// How a write ended: `why` is empty when every byte was written, else it holds
// the system's reason ("No space left on device") or what is in the way.
struct Written {
    std::string why;
    explicit operator bool() const { return why.empty(); }
};

// Hands each piece in turn to the writer it is given, which returns false once
// writing has failed; returns false itself to give up.
using PieceWriter = std::function<bool(const uint8_t* bytes, size_t size)>;
using Pieces = std::function<bool(const PieceWriter&)>;

// Writes by the rule above. A replacement goes through an unnamed temporary
// file in the target's folder, synced and then renamed over it; where the file
// system has no unnamed files a hidden named one stands in, and ours left
// behind by a killed writer are removed at the next write into that folder. On
// failure a replaced file is left as it was and nothing else remains. What of
// the old file could not be kept is told once a path on standard error. Never
// throws.
Written writeFile(const std::string& path, const Pieces& fill);
Written writeFile(const std::string& path, const uint8_t* bytes, size_t size);

// Writes in place into an open descriptor (standard output, say).
Written writeInto(int fd, const Pieces& fill);

// For a program's start, never in a plug-in's host: a closed pipe or a
// file-size limit fails the write with its reason instead of ending the
// process.
void ignoreWriteSignals();

// For a program that SIGINT, SIGTERM, SIGHUP and SIGQUIT end: each first
// removes the named temporary files of the writes under way.
void dropTemporariesOnQuit();

} // namespace tl
