#pragma once
// tesk batch: every combination of sources, styles, lengths, tempi and seeds
// rendered in one process, with progress and an index of the pack.
#include <string>
#include <vector>

namespace tesk {

extern const char* const kBatchHelp;

int batch(const std::vector<std::string>& args);

} // namespace tesk
