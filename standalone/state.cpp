#include "standalone/state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audiofile/replace.hpp"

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

enum class Read { missing, read, failed };

Read readAll(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        if (errno == ENOENT) return Read::missing;
        why = std::strerror(errno);
        return Read::failed;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= kMaxFile)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(f);
    if (failed) why = std::strerror(errno);
    std::fclose(f);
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

StateFile::StateFile(std::string path, bool own) : _path(std::move(path)), _own(own) {}

StateFile::Cells StateFile::cells(const tl::Engine& engine) {
    return {engine.mix.load(), engine.level.load(), engine.hostPlay.load()};
}

std::optional<Notice> StateFile::restore(tl::Engine& engine) {
    _saved = _seen = cells(engine);
    std::vector<uint8_t> bytes;
    std::string why;
    const Read read = readAll(_path, bytes, why);
    if (read == Read::missing) return std::nullopt;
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
    const std::string aside = asideName(_path);
    if (std::rename(_path.c_str(), aside.c_str()) != 0) {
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
    bool rendered = false;
    {
        std::lock_guard<std::mutex> held(engine.lock);
        rendered = engine.requested.load() == engine.rendered && engine.rendered != _savedRevision;
    }
    const Cells now = cells(engine);
    const bool still = now == _seen;
    _seen = now;
    if (!still || (!rendered && now == _saved)) return std::nullopt;
    return write(engine);
}

std::optional<Notice> StateFile::save(tl::Engine& engine) {
    if (_frozen) return std::nullopt;
    return write(engine);
}

std::optional<Notice> StateFile::write(tl::Engine& engine) {
    uint64_t revision = 0;
    {
        std::lock_guard<std::mutex> held(engine.lock);
        revision = engine.rendered;
    }
    const Cells now = cells(engine);
    bool ok = false;
    try {
        std::vector<uint8_t> bytes;
        ok = engine.save(tl::appendingTo(bytes));
        if (ok && _own) makeFolders(_path);
        ok = ok && tl::replaceFile(_path, bytes.data(), bytes.size());
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) {
        _failing = false;
        _savedRevision = revision;
        _saved = now;
        return std::nullopt;
    }
    // Told once; the next change tries again.
    _savedRevision = revision;
    _saved = now;
    if (_failing) return std::nullopt;
    _failing = true;
    return Notice{Said::stateNotSaved, "The state could not be saved to " + _path + "."};
}

} // namespace tesk
