// Kept apart from the rest of the font setup: where programs, not the plug-in,
// find their fonts.
#include <filesystem>

#include "cairo/fonts.hpp"

namespace fs = std::filesystem;

namespace tl {
namespace {

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

} // namespace

std::string programFonts() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path dir = ec ? fs::path() : exe.parent_path();
    // Installed: <prefix>/bin/<program> beside <prefix>/share/mirl-tesk/fonts.
    if (!dir.empty() && isDirectory(dir.parent_path() / "share" / "mirl-tesk" / "fonts"))
        return (dir.parent_path() / "share" / "mirl-tesk" / "fonts").string();
    // Run from a build tree (tools/, tests/<folder>/, bench/): its fonts folder
    // beside CMakeCache.txt. Found at run time, so no build path is compiled in.
    if (dir.empty()) return {};
    fs::path up = dir;
    for (int level = 0; level < 3 && up.has_relative_path(); ++level, up = up.parent_path())
        if (fs::exists(up / "CMakeCache.txt", ec) && isDirectory(up / "fonts"))
            return (up / "fonts").string();
    for (const fs::path& candidate :
         {dir / "fonts", dir / "MIRL TESK 1.0.vst3" / "Contents" / "Resources"})
        if (isDirectory(candidate)) return candidate.string();
    return {};
}

} // namespace tl
