#pragma once
// UTF-8 paths for the standard file-system library. Its narrow strings are the
// system's code page on Windows, not UTF-8: every path goes through these.
#include <filesystem>
#include <string>
#include <string_view>

namespace tl {

inline std::filesystem::path fsPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace tl
