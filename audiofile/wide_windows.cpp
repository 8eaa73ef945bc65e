/*
 * Converts text between UTF-8 and UTF-16, and builds on that to prepare paths for Windows calls
 * and to word its error codes. Each conversion calls the system twice, first for the size and then
 * for the text. Failures give an empty string, the path without its long form, or a bare error
 * number.
 */
#include "audiofile/wide_windows.hpp"

namespace tl {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes n count the terminator, so 1 is an empty text and 0 a failure; pop_back
    // drops the terminator later.
    if (n <= 1) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::wstring widePath(const std::string& path) {
    std::wstring w = wide(path);
    if (w.rfind(L"\\\\?\\", 0) == 0) return w;
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    constexpr size_t kShort = MAX_PATH - 12; // what folder calls accept
    if (w.size() < kShort) return w;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    const DWORD used = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    // The first call's n includes the terminator, but a successful second call's count does not,
    // so used >= n means that the path no longer fits.
    if (used == 0 || used >= n) return w;
    full.resize(used);
    // A share loses its two leading backslashes: \\host\share becomes \\?\UNC\host\share.
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string reason(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = text ? narrow(text) : std::string();
    LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "Windows error " + std::to_string(error);
    return out;
}

} // namespace tl
