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
#ifdef TESK_FONTS_DIR
    if (isDirectory(TESK_FONTS_DIR)) return TESK_FONTS_DIR;
#endif
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path dir = exe.parent_path();
    for (const fs::path& candidate :
         {dir / "fonts", dir / "MIRL TESK 1.0.vst3" / "Contents" / "Resources"})
        if (isDirectory(candidate)) return candidate.string();
    return {};
}

} // namespace tl
