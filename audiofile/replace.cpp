// Through a temporary file beside the target, synced and renamed over it.
#include "audiofile/replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audiofile/folders.hpp"

namespace tl {
namespace {

constexpr int kTempAttempts = 16;
constexpr const char* kPrefix = ".tesk-";
constexpr const char* kSuffix = ".tmp";

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

std::string tempName(const std::string& folder) {
    return folder + kPrefix + uniqueTag() + kSuffix;
}

// A hidden named file beside the target; the kernel applies the umask to its mode.
int createNamed(const std::string& folder, std::string& temp) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        temp = tempName(folder);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool ours(const char* name) {
    const size_t n = std::strlen(name), p = std::strlen(kPrefix), s = std::strlen(kSuffix);
    return n > p + s && std::strncmp(name, kPrefix, p) == 0 &&
           std::strcmp(name + n - s, kSuffix) == 0;
}

// Removes our temporary files that a killed writer left in `folder`. A writer
// holds a lock on its file for as long as the file has a name, and the kernel
// drops it with the writer; a locked one belongs to a writer still at work.
void clearStale(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        if (!ours(e->d_name)) continue;
        const int fd = ::openat(::dirfd(dir), e->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Best effort: the rename itself reaches the disk only with its folder.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

bool fail(std::string* why, int error) {
    if (why) *why = std::strerror(error ? error : EIO);
    return false;
}

} // namespace

bool replaceFile(const std::string& path, const uint8_t* bytes, size_t size, std::string* why) {
    return replaceFileWith(
        path, [&](const PieceWriter& put) { return put(bytes, size); }, why);
}

bool replaceFileWith(const std::string& path, const std::function<bool(const PieceWriter&)>& fill,
                     std::string* why) {
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    clearStale(folder);

    // The permission bits of the file being replaced; it may not exist yet.
    struct stat old;
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) return fail(why, EISDIR);

    // Unnamed until it is complete: a writer killed on the way leaves nothing.
    std::string temp;
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = createNamed(folder, temp);
    if (fd < 0) return fail(why, errno);
    ::flock(fd, LOCK_EX | LOCK_NB); // ours, so never contended

    int error = 0;
    bool ok;
    try {
        ok = fill([&](const uint8_t* bytes, size_t size) {
            if (error) return false;
            if (!writeAll(fd, bytes, size)) error = errno ? errno : EIO;
            return !error;
        });
    } catch (...) {
        ok = false;
    }
    if (!ok && !error) error = ECANCELED;
    ok = ok && !error;
    if (ok && replacing && ::fchmod(fd, old.st_mode & 07777) != 0) error = errno, ok = false;
    if (ok && fsync(fd) != 0) error = errno, ok = false;
    if (ok && unnamed) {
        // Linked under a fresh hidden name for the one rename that follows.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        ok = false;
        for (int attempt = 0; attempt < kTempAttempts && !ok; ++attempt) {
            temp = tempName(folder);
            ok = ::linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
            error = ok ? 0 : errno;
            if (!ok && error != EEXIST) break;
        }
        if (!ok) temp.clear();
    }
    // Renamed while the lock is held, so that no cleaner takes it meanwhile.
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) error = errno, ok = false;
    ::close(fd); // synced already: nothing is left to fail
    if (!ok) {
        if (!temp.empty()) ::unlink(temp.c_str());
        return fail(why, error);
    }
    syncFolder(folder);
    return true;
}

} // namespace tl
