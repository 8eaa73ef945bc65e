#include "linux/uri.hpp"

namespace tl {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

std::string fileURI(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Room for the worst case, where each byte becomes three characters.
    out.reserve(out.size() + path.size() * 3);
    // Unsigned, so that bytes from 0x80 up give an index of 8 to 15 below, not a negative one.
    for (unsigned char c : path) {
        if (unreserved(c)) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> parseURIList(std::string_view data, size_t limit) {
    std::vector<std::string> uris;
    while (!data.empty() && uris.size() < limit) {
        size_t end = data.find('\n');
        std::string_view line = data.substr(0, end);
        // Without a newline the line takes the rest and `data` ends empty, which stops the loop.
        data = end == std::string_view::npos ? std::string_view{} : data.substr(end + 1);
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        bool clean = true;
        for (unsigned char c : line)
            if (c < 0x20 || c == 0x7f) clean = false;
        if (clean) uris.emplace_back(line);
    }
    return uris;
}

} // namespace tl
