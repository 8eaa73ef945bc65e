// Windows: the module's own path from the loader.
#include "clap/gui.hpp"
#include "windows/module.hpp"

namespace tlclap {

std::string moduleFonts() {
    const std::string path = tl::win::modulePath();
    return path.empty() ? std::string() : fontsBeside(path);
}

} // namespace tlclap
