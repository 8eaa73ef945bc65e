#include "audiofile/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace tl {
namespace {

constexpr size_t kMaxConfig = 64 * 1024; // far beyond any real user-dirs.dirs

// A small regular file's text; nothing for anything else. Opened without
// blocking: a FIFO in its place would stall the main thread.
std::string smallFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return text;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[4096];
        while (text.size() < kMaxConfig) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return text;
}

std::optional<std::string> home() {
    const char* h = std::getenv("HOME");
    if (h && *h == '/') return std::string(h);
    const passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir && *pw->pw_dir == '/') return std::string(pw->pw_dir);
    return std::nullopt;
}

// The value of XDG_MUSIC_DIR in user-dirs.dirs: "$HOME/..." or an absolute path
// in double quotes; the home folder itself means the entry is disabled.
std::optional<std::string> configured(const std::string& homeDir) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder = config && *config == '/' ? config : homeDir + "/.config";
    std::istringstream in(smallFile(folder + "/user-dirs.dirs"));
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, 14, "XDG_MUSIC_DIR=") != 0) continue;
        std::string value = line.substr(at + 14);
        if (value.size() < 2 || value.front() != '"') continue;
        size_t close = value.find('"', 1);
        if (close == std::string::npos) continue;
        value = value.substr(1, close - 1);
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            value = homeDir + value.substr(5);
        else if (value.empty() || value.front() != '/')
            continue;
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        found = value == homeDir ? std::nullopt : std::optional<std::string>(value);
    }
    return found;
}

} // namespace

std::optional<std::string> musicFolder() {
    std::optional<std::string> h = home();
    if (!h) return std::nullopt;
    if (auto dir = configured(*h)) return dir;
    return *h + "/Music";
}

} // namespace tl
