/*
 * Reads regular files through POSIX descriptors: openRegular yields one, the other functions work
 * on it, and the caller must end with fileClose.
 */
#include "audiofile/reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tl {

int openRegular(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    // The type is checked on the open descriptor, so what was checked is what will be read.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int64_t fileSize(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

int64_t fileSeek(int fd, int64_t offset, int whence) {
    return lseek(fd, offset, whence);
}

int64_t fileRead(int fd, void* into, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, static_cast<char*>(into) + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        // An error after some bytes looks like the end: the count so far is returned.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

void fileClose(int fd) {
    ::close(fd);
}

} // namespace tl
