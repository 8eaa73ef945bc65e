// Kept apart from the rest of the font setup so that only programs, never the
// plug-in, carry the build tree's path.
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
#ifdef TESK_FONTS_DIR
    if (isDirectory(TESK_FONTS_DIR)) return TESK_FONTS_DIR;
#endif
    if (dir.empty()) return {};
    for (const fs::path& candidate :
         {dir / "fonts", dir / "MIRL TESK 1.0.vst3" / "Contents" / "Resources"})
        if (isDirectory(candidate)) return candidate.string();
    return {};
}

} // namespace tl
