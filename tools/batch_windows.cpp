// Windows: no batch yet (its progress line and its Ctrl+C are POSIX's).
#include "tools/batch.hpp"
#include "tools/options.hpp"

namespace tesk {

const char* const kBatchHelp = R"(
  tesk batch    not on Windows yet.
)";

int batch(const std::vector<std::string>&) {
    refuse("tesk batch is not available on Windows yet");
}

} // namespace tesk
