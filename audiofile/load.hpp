#pragma once
#include <string>
#include <vector>

#include "engine/records.hpp"

namespace tl {

// Decodes a local file (a path or a file:// URI) into a prepared 48 kHz source
// of at most 30 s. On failure: null, and the user's message in *error if given.
SourceRef loadURL(const std::string& location, std::string* error);

// Every message loadURL can hand the user, that of a file it cannot open or
// decode first.
std::vector<const char*> loadMessages();

} // namespace tl
