#include <filesystem>

#include "audiofile/paths.hpp"

#include "clap/gui.hpp"

namespace tlclap {

std::string fontsBeside(const std::string& modulePath) {
    if (modulePath.empty()) return {};
    // <folder>/MIRL TESK 1.0.clap beside <folder>/MIRL TESK 1.0 Resources
    // UTF-8 both ways, whatever the system's own encoding of paths.
    const std::filesystem::path fonts =
        tl::fsPath(modulePath).parent_path() / "MIRL TESK 1.0 Resources";
    std::error_code ec;
    if (!std::filesystem::is_directory(fonts, ec)) return {};
    return tl::utf8Path(fonts);
}

} // namespace tlclap
