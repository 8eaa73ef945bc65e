// Through a temporary file beside the target, synced and renamed over it.
#include "audiofile/replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "audiofile/folders.hpp"

namespace tl {
namespace {

constexpr int kTempAttempts = 16;

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A fresh hidden file beside the target; the kernel applies the umask to its mode.
int createTemp(const std::string& folder, std::string& temp) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        temp = folder + ".tesk-" + uniqueTag() + ".tmp";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Best effort: the rename itself reaches the disk only with its folder.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

} // namespace

bool replaceFile(const std::string& path, const uint8_t* bytes, size_t size) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temp;
    int fd = createTemp(folder, temp);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes, size) && fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

} // namespace tl
