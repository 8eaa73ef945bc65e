#include "standalone/state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "audiofile/replace.hpp"
#include "audiofile/target.hpp"

namespace tesk {
namespace {

constexpr const char* kFolder = "mirl-tesk";
constexpr const char* kFile = "last.xtl";
// Far above the largest stream; a file beyond this is not ours.
constexpr size_t kMaxFile = 64u << 20;

bool exists(const std::string& path) {
    struct stat s;
    return ::lstat(path.c_str(), &s) == 0;
}

// Every missing folder on the way to `path`, private as the XDG rules ask.
void makeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
}

enum class Read { missing, read, irregular, failed };

// Opened without blocking and read only when it is a regular file: a FIFO or
// a terminal in its place would wait for a writer that never comes.
Read readAll(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return Read::missing;
        why = std::strerror(errno);
        return Read::failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Read::irregular;
    }
    uint8_t chunk[65536];
    bool failed = false;
    while (bytes.size() <= kMaxFile) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            failed = true;
        }
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return failed ? Read::failed : Read::read;
}

std::string asideName(const std::string& path) {
    std::string aside = path + ".damaged";
    for (int n = 2; exists(aside); ++n)
        aside = path + "." + std::to_string(n) + ".damaged";
    return aside;
}

} // namespace

std::optional<std::string> defaultStatePath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/" + kFolder + "/" + kFile;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/" + kFolder + "/" + kFile;
    return std::nullopt;
}

std::string noStatePath() {
    auto told = [](const char* name) {
        const char* value = std::getenv(name);
        if (!value || !value[0]) return std::string(name) + " is not set";
        return std::string(name) + " is the relative path '" + value + "'";
    };
    return "no state file can be named: " + told("XDG_STATE_HOME") + " and " + told("HOME") +
           " (each must be an absolute path); give --state FILE";
}

StateFile::StateFile(std::string path, bool own) : _path(std::move(path)), _own(own) {}

std::optional<Notice> StateFile::claim() {
    const std::string name = _path + ".lock";
    if (_own) makeFolders(name);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        _lock = fd;
        return std::nullopt;
    }
    const int why = errno;
    ::close(fd);
    if (why != EWOULDBLOCK) return std::nullopt;
    _frozen = true;
    return Notice{Said::stateInUse,
                  "The state " + _path + " is in use by another tesk-standalone (it holds " + name +
                      "); this window works on but saves nothing. Give it a state of its own "
                      "with --state FILE."};
}

StateFile::Cells StateFile::cells(const tl::Engine& engine) {
    return {engine.mix.load(), engine.level.load(), engine.hostPlay.load()};
}

std::optional<Notice> StateFile::restore(tl::Engine& engine) {
    _saved = _seen = cells(engine);
    std::vector<uint8_t> bytes;
    std::string why;
    const Read read = readAll(_path, bytes, why);
    if (read == Read::missing) return std::nullopt;
    if (read == Read::irregular) {
        _frozen = true;
        return Notice{Said::stateIrregular,
                      "The saved state " + _path +
                          " is not a regular file; starting with the default patch, and this run "
                          "saves nothing."};
    }
    if (read == Read::failed) {
        _frozen = true;
        return Notice{Said::stateUnreadable,
                      "The saved state " + _path + " could not be read (" + why +
                          "); starting with the default patch, and this run saves nothing."};
    }
    bool restored = false;
    try {
        restored =
            bytes.size() <= kMaxFile && engine.restore(tl::readingFrom(bytes.data(), bytes.size()));
    } catch (const std::exception&) {
        _frozen = true;
        return Notice{Said::stateTooLarge,
                      "The saved state " + _path +
                          " could not be restored (out of memory); starting with the default "
                          "patch, and this run saves nothing."};
    }
    if (restored) {
        std::lock_guard<std::mutex> held(engine.lock);
        _savedRevision = engine.rendered;
        _saved = _seen = cells(engine);
        return std::nullopt;
    }
    if (_frozen) return std::nullopt; // another program's file: its own to set aside
    // Through a link (dotfiles), the file it names is set aside and the link
    // stays, so the next save creates that file again.
    const tl::Target at = tl::target(_path);
    const std::string damaged = at.kind == tl::Target::Kind::regular ? at.path : _path;
    const std::string aside = asideName(damaged);
    if (std::rename(damaged.c_str(), aside.c_str()) != 0) {
        _frozen = true;
        return Notice{Said::stateDamagedKept,
                      "The saved state " + _path + " is damaged and could not be set aside (" +
                          std::strerror(errno) +
                          "); starting with the default patch, and this run saves nothing."};
    }
    return Notice{Said::stateSetAside, "The saved state was damaged; it was set aside as " + aside +
                                           " and the default patch is loaded."};
}

std::optional<Notice> StateFile::poll(tl::Engine& engine) {
    if (_frozen) return std::nullopt;
    std::optional<Notice> told;
    {
        std::lock_guard<std::mutex> held(_writer.lock);
        if (_writer.finished) {
            _writer.finished = false;
            told = outcome(_writer.why);
        }
    }
    bool rendered = false;
    {
        std::lock_guard<std::mutex> held(engine.lock);
        rendered = engine.requested.load() == engine.rendered && engine.rendered != _savedRevision;
    }
    const Cells now = cells(engine);
    const bool still = now == _seen;
    _seen = now;
    if (!still || (!rendered && now == _saved)) return told;
    mark(engine);
    // Off the main thread: a long sample takes a while to write and sync.
    std::lock_guard<std::mutex> held(_writer.lock);
    _writer.job = &engine;
    if (!_writer.thread.joinable()) _writer.thread = std::thread([this] { writing(); });
    _writer.wake.notify_one();
    return told;
}

std::optional<Notice> StateFile::save(tl::Engine& engine) {
    if (_frozen) return std::nullopt;
    settle();
    mark(engine);
    return outcome(write(engine), true);
}

void StateFile::settle() {
    std::unique_lock<std::mutex> held(_writer.lock);
    _writer.wake.wait(held, [this] { return !_writer.job && !_writer.busy; });
}

StateFile::~StateFile() {
    {
        std::lock_guard<std::mutex> held(_writer.lock);
        _writer.stop = true;
        _writer.wake.notify_all();
    }
    if (_writer.thread.joinable()) _writer.thread.join();
    if (_lock >= 0) ::close(_lock);
}

void StateFile::writing() {
    std::unique_lock<std::mutex> held(_writer.lock);
    for (;;) {
        _writer.wake.wait(held, [this] { return _writer.job || _writer.stop; });
        if (_writer.stop) return; // a job left now is written by `save`
        tl::Engine& engine = *std::exchange(_writer.job, nullptr);
        _writer.busy = true;
        held.unlock();
        std::optional<std::string> why = write(engine);
        held.lock();
        _writer.busy = false;
        _writer.finished = true;
        _writer.why = std::move(why);
        _writer.wake.notify_all();
    }
}

// What the engine holds now counts as saved: the next change writes again.
void StateFile::mark(tl::Engine& engine) {
    {
        std::lock_guard<std::mutex> held(engine.lock);
        _savedRevision = engine.rendered;
    }
    _saved = cells(engine);
}

std::optional<std::string> StateFile::write(tl::Engine& engine) const {
    std::string why = "the state could not be made";
    try {
        std::vector<uint8_t> bytes;
        bool ok = engine.save(tl::appendingTo(bytes));
        if (ok && _own) makeFolders(_path);
        if (ok) {
            const tl::Written written = tl::writeFile(_path, bytes.data(), bytes.size());
            if (written) return std::nullopt;
            why = written.why;
        }
    } catch (const std::exception&) {
        why = "out of memory";
    }
    return why;
}

// A failure is told once until a write succeeds, but for the last one.
std::optional<Notice> StateFile::outcome(const std::optional<std::string>& why, bool last) {
    if (!why) {
        _failing = false;
        return std::nullopt;
    }
    if (_failing && !last) return std::nullopt;
    _failing = true;
    return Notice{Said::stateNotSaved,
                  "The state could not be saved to " + _path + " (" + *why + ").", *why};
}

} // namespace tesk
