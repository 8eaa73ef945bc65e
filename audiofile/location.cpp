#include "audiofile/location.hpp"

#include <cctype>
#include <cstdint>
#include <string_view>

namespace tl {
namespace {

bool schemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Length of a leading "scheme:" (RFC 3986), 0 when there is none.
size_t schemeLength(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
    size_t i = 1;
    while (i < s.size() && schemeChar(s[i]))
        ++i;
    return i < s.size() && s[i] == ':' ? i + 1 : 0;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes; nothing for a broken escape or an encoded NUL, which no
// path may hold.
std::optional<std::string> decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

} // namespace

std::optional<std::string> localPath(const std::string& location, PathStyle style) {
    const bool windows = style == PathStyle::Windows;
    std::string_view s = location;
    if (s.empty() || s.find('\0') != std::string_view::npos) return std::nullopt;
    size_t scheme = schemeLength(s);
    if (scheme == 0 || (windows && scheme == 2)) return location;
    if (!iequals(s.substr(0, scheme), "file:")) return std::nullopt;
    s.remove_prefix(scheme);
    // A query or fragment is no part of a file's path.
    s = s.substr(0, s.find_first_of("?#"));
    if (s.substr(0, 2) == "//") {
        s.remove_prefix(2);
        size_t slash = s.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view host = s.substr(0, slash);
        if (!host.empty() && !iequals(host, "localhost")) {
            if (!windows || slash + 1 >= s.size()) return std::nullopt;
            std::optional<std::string> share = decode(s);
            return share ? std::optional<std::string>("//" + *share) : std::nullopt;
        }
        s.remove_prefix(slash);
    }
    if (s.empty() || s[0] != '/') return std::nullopt;
    std::optional<std::string> path = decode(s);
    // "/C:/..." is the drive's path.
    if (windows && path && path->size() >= 3 &&
        std::isalpha(static_cast<unsigned char>((*path)[1])) && (*path)[2] == ':')
        path->erase(0, 1);
    return path;
}

bool absolutePath(std::string_view path, PathStyle style) {
    if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':' && separator(path[2]);
}

namespace {

// The length of the well-formed UTF-8 sequence at p[0 .. n), 0 when there is none.
size_t sequence(const unsigned char* p, size_t n) {
    const unsigned char c = p[0];
    const size_t len = c < 0x80           ? 1
                       : (c >> 5) == 0x6  ? 2
                       : (c >> 4) == 0xE  ? 3
                       : (c >> 3) == 0x1E ? 4
                                          : 0;
    if (len == 0 || len > n) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    if (len == 1) return 1;
    // Reject overlong forms, surrogates and code points above U+10FFFF.
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k)
        cp = cp << 6 | (p[k] & 0x3F);
    static constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    return cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) ? len : 0;
}

} // namespace

std::string lastComponent(const std::string& path, PathStyle style) {
    size_t slash = path.find_last_of(style == PathStyle::Windows ? "/\\" : "/");
    std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    std::string out;
    out.reserve(name.size());
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t i = 0; i < name.size();) {
        if (const size_t len = sequence(p + i, name.size() - i)) {
            out.append(name.data() + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool validUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t len = sequence(p + i, text.size() - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

} // namespace tl
