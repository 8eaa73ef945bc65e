#pragma once
// What a write to a path meets, its links followed.
#include <sys/stat.h>

#include <string>

namespace tl {

struct Target {
    enum class Kind {
        missing, // nothing there yet: a new file
        regular, // a file to replace whole
        stream,  // a FIFO, character device or terminal: written in place
        refused, // a folder, socket or block device, or the path fails
    } kind;
    std::string path;   // where the write goes: the path, or the file its links name
    struct stat old {}; // of a regular file
    std::string why;    // of a refusal
};

// Follows `path`'s links once: to the regular file at their end, or to the
// name a dangling link gives its target.
Target target(const std::string& path);

} // namespace tl
