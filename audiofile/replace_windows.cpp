// Windows: a temporary file beside the target, flushed to the disk,
// then put in its place by ReplaceFileW (which keeps the old file's
// attributes and security) or, for a new file, MoveFileExW with write-through.
#include "audiofile/replace.hpp"

#include <io.h>

#include <cerrno>
#include <cstring>

#include "audiofile/folders.hpp"
#include "audiofile/wide_windows.hpp"

namespace tl {
namespace {

constexpr int kTempAttempts = 16;
constexpr const wchar_t* kPrefix = L".tesk-";
constexpr const wchar_t* kSuffix = L".tmp";

// Removes our temporary files that a killed writer left in `folder`; one a
// writer still holds open does not go.
void clearStale(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + kPrefix + L"*" + kSuffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

Written fail(DWORD error) {
    return {reason(error ? error : ERROR_WRITE_FAULT)};
}

} // namespace

Written writeFile(const std::string& path, const uint8_t* bytes, size_t size) {
    return writeFile(path, [&](const PieceWriter& put) { return put(bytes, size); });
}

// Folders are refused; links, pipes and devices are for later: every other
// target is replaced whole.
Written writeFile(const std::string& path, const Pieces& fill) {
    const std::wstring target = widePath(path);
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder =
        slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    clearStale(folder);

    const DWORD old = GetFileAttributesW(target.c_str());
    const bool replacing = old != INVALID_FILE_ATTRIBUTES;
    if (replacing && (old & FILE_ATTRIBUTE_DIRECTORY)) return {"A folder is there"};

    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < kTempAttempts && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + kPrefix + wide(uniqueTag()) + kSuffix;
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (error && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) return fail(error);

    bool ok;
    try {
        ok = fill([&](const uint8_t* bytes, size_t size) {
            while (!error && size > 0) {
                const DWORD piece = DWORD(size > (1u << 30) ? 1u << 30 : size);
                DWORD written = 0;
                if (!WriteFile(h, bytes, piece, &written, nullptr) || written == 0)
                    error = GetLastError() ? GetLastError() : ERROR_DISK_FULL;
                bytes += written;
                size -= written;
            }
            return !error;
        });
    } catch (...) {
        ok = false;
    }
    if (!ok && !error) error = ERROR_CANCELLED;
    ok = ok && !error;
    if (ok && !FlushFileBuffers(h)) error = GetLastError(), ok = false;
    CloseHandle(h);
    // The replaced file takes the new contents and keeps its own attributes
    // (set again: not every system's ReplaceFileW keeps them). A read-only one
    // is replaced too, as a rename replaces it on POSIX systems.
    if (ok && replacing && (old & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesW(target.c_str(), old & ~FILE_ATTRIBUTE_READONLY))
        error = GetLastError(), ok = false;
    if (ok && !(replacing ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                          : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)))
        error = GetLastError(), ok = false;
    if (replacing) SetFileAttributesW(target.c_str(), old);
    if (ok) return {};
    DeleteFileW(temp.c_str());
    return fail(error);
}

Written writeInto(int fd, const Pieces& fill) {
    int error = 0;
    bool ok;
    try {
        ok = fill([&](const uint8_t* bytes, size_t size) {
            while (!error && size > 0) {
                const int n = _write(fd, bytes, unsigned(size > (1u << 30) ? 1u << 30 : size));
                if (n <= 0) error = n < 0 ? errno : ENOSPC;
                if (n > 0) bytes += n, size -= size_t(n);
            }
            return !error;
        });
    } catch (...) {
        ok = false;
    }
    if (!ok && !error) error = ECANCELED;
    if (error) return {std::strerror(error)};
    return {};
}

// Windows has no signals for a closed pipe or a size limit, and a killed
// writer's temporary goes at the next write into its folder.
void ignoreWriteSignals() {}
void dropTemporariesOnQuit() {}

} // namespace tl
