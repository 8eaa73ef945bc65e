// Through a temporary file beside the target, synced and renamed over it; or
// in place, for what is no file to replace.
#include "audiofile/replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "audiofile/attributes.hpp"
#include "audiofile/folders.hpp"
#include "audiofile/target.hpp"

namespace tl {
namespace {

constexpr int kTempAttempts = 16;
constexpr const char* kPrefix = ".tesk-";
constexpr const char* kSuffix = ".tmp";
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

Written fail(int error) {
    return {std::strerror(error ? error : EIO)};
}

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

// SIGPIPE and SIGXFSZ held back in this thread while it writes, so that a
// closed pipe or a file-size limit fails the write (EPIPE, EFBIG) instead of
// ending the process, which may be a host's; the ones our writes raised are
// taken before the mask is restored.
class QuietWrites {
  public:
    QuietWrites() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kWriteSignals)
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &_mask);
        sigpending(&_pending);
    }
    ~QuietWrites() {
        sigset_t now;
        sigpending(&now);
        for (int s : kWriteSignals) {
            if (sigismember(&_mask, s) || sigismember(&_pending, s) || !sigismember(&now, s))
                continue;
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, s);
            const timespec none{};
            sigtimedwait(&one, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &_mask, nullptr);
    }
    QuietWrites(const QuietWrites&) = delete;
    QuietWrites& operator=(const QuietWrites&) = delete;

  private:
    static constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
    sigset_t _mask, _pending;
};

// The names of our temporary files while they have one, for a quit signal's
// handler to remove; a writer beyond the slots leaves its file to the next
// write's clearing.
struct Slot {
    std::atomic<bool> taken{false}, armed{false};
    char name[PATH_MAX];
};
Slot slots[8];

class Named {
  public:
    Named() = default;
    void name(const std::string& path) {
        forget();
        if (path.size() >= PATH_MAX) return;
        for (Slot& s : slots)
            if (!s.taken.exchange(true)) {
                std::memcpy(s.name, path.c_str(), path.size() + 1);
                s.armed.store(true);
                _slot = &s;
                return;
            }
    }
    void forget() {
        if (!_slot) return;
        _slot->armed.store(false);
        _slot->taken.store(false);
        _slot = nullptr;
    }
    ~Named() { forget(); }
    Named(const Named&) = delete;
    Named& operator=(const Named&) = delete;

  private:
    Slot* _slot = nullptr;
};

void quit(int number) {
    for (Slot& s : slots)
        if (s.armed.load()) ::unlink(s.name);
    ::signal(number, SIG_DFL);
    ::raise(number); // delivered as the handler returns
}

std::string tempName(const std::string& folder) {
    return folder + kPrefix + uniqueTag() + kSuffix;
}

// A hidden named file beside the target; the kernel applies the umask to its mode.
int createNamed(const std::string& folder, std::string& temp, Named& named) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        temp = tempName(folder);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) named.name(temp);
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

// Once a path for as long as the process lives: a state file written again
// and again says it once.
void tell(const std::string& path, const std::string& lost) {
    static std::mutex lock;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> held(lock);
    if (!told.insert(path).second) return;
    std::fprintf(stderr, "%s: %s was written without the old file's %s\n",
                 program_invocation_short_name, path.c_str(), lost.c_str());
}

// Runs `fill` into `fd`; 0 or the error that ended it.
int pour(int fd, const Pieces& fill) {
    int error = 0;
    bool ok;
    try {
        ok = fill([&](const uint8_t* bytes, size_t size) {
            if (error) return false;
            if (!writeAll(fd, bytes, size)) error = errno ? errno : EIO;
            return !error;
        });
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        ok = false;
    }
    return error ? error : ok ? 0 : ECANCELED;
}

Written replace(const Target& t, const Pieces& fill) {
    const std::string& path = t.path;
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    clearStale(folder);

    // Unnamed until it is complete: a writer killed on the way leaves nothing.
    std::string temp;
    Named named;
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = createNamed(folder, temp, named);
    if (fd < 0) return fail(errno);
    ::flock(fd, LOCK_EX | LOCK_NB); // ours, so never contended

    int error = pour(fd, fill);
    std::string lost;
    if (!error && t.kind == Target::Kind::regular) error = keepAttributes(path, t.old, fd, lost);
    if (!error && fsync(fd) != 0) error = errno;
    if (!error && unnamed) {
        // Linked under a fresh hidden name for the one rename that follows.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
            temp = tempName(folder);
            error = ::linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0
                        ? 0
                        : errno;
            if (!error) named.name(temp);
            if (error != EEXIST) break;
        }
        if (error) temp.clear();
    }
    // Renamed while the lock is held, so that no cleaner takes it meanwhile.
    if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    ::close(fd); // synced already: nothing is left to fail
    if (error) {
        if (!temp.empty()) ::unlink(temp.c_str());
        return fail(error);
    }
    named.forget();
    syncFolder(folder);
    if (!lost.empty()) tell(path, lost);
    return {};
}

// Opened as it is, never created: a FIFO's reader or a device takes the bytes.
Written inPlace(const Target& t, const Pieces& fill) {
    const int fd = ::open(t.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    struct stat st;
    Written done;
    if (::fstat(fd, &st) != 0)
        done = fail(errno);
    else if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        done = {"The file changed while it was being opened"};
    else
        done = writeInto(fd, fill);
    ::close(fd);
    return done;
}

} // namespace

Written writeFile(const std::string& path, const Pieces& fill) {
    try {
        const Target t = target(path);
        if (t.kind == Target::Kind::refused) return {t.why};
        QuietWrites quiet;
        return t.kind == Target::Kind::stream ? inPlace(t, fill) : replace(t, fill);
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    }
}

Written writeFile(const std::string& path, const uint8_t* bytes, size_t size) {
    return writeFile(path, [&](const PieceWriter& put) { return put(bytes, size); });
}

Written writeInto(int fd, const Pieces& fill) {
    QuietWrites quiet;
    const int error = pour(fd, fill);
    return error ? fail(error) : Written{};
}

void ignoreWriteSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

void dropTemporariesOnQuit() {
    struct sigaction action {};
    action.sa_handler = quit;
    sigemptyset(&action.sa_mask);
    for (int s : kQuitSignals) {
        struct sigaction before;
        // One the program was started ignoring (nohup) stays ignored.
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(s, &action, nullptr);
    }
}

} // namespace tl
