// Windows: the file opened through the wide call, then given a C runtime
// descriptor.
#include "audiofile/reading.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>

#include "audiofile/wide_windows.hpp"

namespace tl {

int openRegular(const std::string& path) {
    // Without backup semantics a folder does not open; pipes and devices are
    // no disk files.
    HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

int64_t fileSize(int fd) {
    struct _stat64 st;
    return _fstat64(fd, &st) == 0 ? st.st_size : -1;
}

int64_t fileSeek(int fd, int64_t offset, int whence) {
    return _lseeki64(fd, offset, whence);
}

int64_t fileRead(int fd, void* into, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const int64_t left = count - done;
        const int n =
            _read(fd, static_cast<char*>(into) + done, unsigned(left > INT_MAX ? INT_MAX : left));
        if (n <= 0) break;
        done += n;
    }
    return done;
}

void fileClose(int fd) {
    _close(fd);
}

} // namespace tl
