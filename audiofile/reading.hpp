#pragma once
// Reading a file through a descriptor of our own, one file per system.
#include <cstdint>
#include <string>

namespace tl {

// A regular file opened for reading without blocking on the way (a pipe or
// device in its place is refused, not waited on); -1 for anything else.
int openRegular(const std::string& path);
int64_t fileSize(int fd); // -1 on failure
int64_t fileSeek(int fd, int64_t offset, int whence);
// Reads up to `count` bytes, fewer only at the end or on an error.
int64_t fileRead(int fd, void* into, int64_t count);
void fileClose(int fd);

} // namespace tl
