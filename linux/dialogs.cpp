#include "linux/dialogs.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "linux/portal.hpp"
#include "linux/spawn.hpp"

namespace tl {
namespace {

constexpr int kProbeWait = 250;          // ms the first dialog may wait for the bus
constexpr size_t kMaxAnswer = 64 * 1024; // bytes of a helper's answer kept
constexpr uint32_t kReapMs = 20;
constexpr int kReapTicks = 100; // a helper that closed its output has 2 s to exit
constexpr const char* kOpenTitle = "Load a sample";
constexpr const char* kSaveTitle = "Save WAV";

std::string home() {
    const char* h = std::getenv("HOME");
    return h && *h == '/' ? std::string(h) : std::string("/");
}

std::vector<std::string> zenity(const std::string& program, bool save, const std::string& name) {
    std::vector<std::string> args{program, "--file-selection"};
    if (save) {
        args.insert(args.end(),
                    {"--save", "--confirm-overwrite", std::string("--title=") + kSaveTitle,
                     "--filename=" + name, "--file-filter=WAV files | *.[Ww][Aa][Vv]"});
    } else {
        args.insert(args.end(),
                    {std::string("--title=") + kOpenTitle,
                     "--file-filter=WAV or AIFF files | *.[Ww][Aa][Vv] *.[Ww][Aa][Vv][Ee] "
                     "*.[Aa][Ii][Ff] *.[Aa][Ii][Ff][Ff]"});
    }
    return args;
}

std::vector<std::string> kdialog(const std::string& program, bool save, const std::string& name) {
    if (save)
        return {program,
                "--title",
                kSaveTitle,
                "--getsavefilename",
                home() + "/" + name,
                "*.wav *.WAV|WAV files"};
    return {program,    "--title",
            kOpenTitle, "--getopenfilename",
            home(),     "*.wav *.wave *.aif *.aiff *.WAV *.WAVE *.AIF *.AIFF|WAV or AIFF files"};
}

// The first line when it is an absolute path.
std::optional<std::string> pathOf(const std::string& output) {
    std::string line = output.substr(0, output.find('\n'));
    if (line.empty() || line.front() != '/' || line.find('\0') != std::string::npos)
        return std::nullopt;
    return line;
}

} // namespace

Dialogs::Dialogs(RunLoop& loop, unsigned long parent) : _loop(loop) {
    char id[32] = "";
    if (parent) std::snprintf(id, sizeof id, "x11:%lx", parent);
    _portal = std::make_unique<Portal>(loop, id);
}

Dialogs::~Dialogs() {
    _alive.reset();
    _done = nullptr;
    stopHelper();
    _portal.reset();
}

bool Dialogs::open(Answer done) {
    return show({false, {}}, std::move(done));
}

bool Dialogs::save(const std::string& proposedName, Answer done) {
    return show({true, proposedName}, std::move(done));
}

bool Dialogs::show(const Request& request, Answer done) {
    if (_done) return true; // the open dialog keeps the user's attention
    _request = request;
    if (_portal && _portal->state(kProbeWait) == Portal::State::available) {
        std::weak_ptr<bool> alive = _alive;
        const bool shown = _portal->choose(
            {request.save, request.save ? kSaveTitle : kOpenTitle, request.name},
            [this, alive](std::optional<std::string> uri) {
                if (alive.lock()) finish(std::move(uri));
            },
            [this, alive] {
                // The portal turned it down: the helpers are the next choice.
                if (alive.lock() && !startHelper(_request)) finish(std::nullopt);
            });
        if (shown) {
            _done = std::move(done);
            return true;
        }
    }
    if (!startHelper(request)) return false;
    _done = std::move(done);
    return true;
}

bool Dialogs::startHelper(const Request& request) {
    stopHelper();
    for (const char* name : {"zenity", "kdialog"}) {
        std::optional<std::string> program = findProgram(name);
        if (!program) continue;
        auto child = std::make_unique<Child>();
        const auto args = std::string(name) == "zenity"
                              ? zenity(*program, request.save, request.name)
                              : kdialog(*program, request.save, request.name);
        if (!child->start(*program, args)) continue;
        std::weak_ptr<bool> alive = _alive;
        _watch = _loop.watch(child->output(), [this, alive] {
            if (alive.lock()) readHelper();
        });
        if (_watch == 0) return false; // the child is abandoned with `child`
        _child = std::move(child);
        _output.clear();
        _overflow = false;
        return true;
    }
    return false;
}

void Dialogs::readHelper() {
    if (!_child || _child->output() < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(_child->output(), buffer, sizeof buffer);
        if (n > 0) {
            const size_t room = kMaxAnswer - std::min(kMaxAnswer, _output.size());
            if (size_t(n) > room) _overflow = true;
            _output.append(buffer, std::min(size_t(n), room));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break; // end of output, or an error that ends it
    }
    _loop.unwatch(_watch);
    _watch = 0;
    _child->closeOutput();
    reapHelper();
}

void Dialogs::reapHelper() {
    const Child::State state = _child->poll();
    if (state == Child::State::running) {
        if (_timer) {
            if (++_reapTicks < kReapTicks) return;
            finish(std::nullopt); // abandons the helper
            return;
        }
        _reapTicks = 0;
        std::weak_ptr<bool> alive = _alive;
        _timer = _loop.every(kReapMs, [this, alive] {
            if (alive.lock() && _child) reapHelper();
        });
        if (_timer == 0) finish(std::nullopt);
        return;
    }
    // Only a first line that fits is an answer.
    const bool whole = !_overflow || _output.find('\n') != std::string::npos;
    finish(state == Child::State::succeeded && whole ? pathOf(_output) : std::nullopt);
}

void Dialogs::stopHelper() {
    if (_watch) _loop.unwatch(_watch);
    if (_timer) _loop.unwatch(_timer);
    _watch = _timer = 0;
    if (_child) _child->abandon();
    _child.reset();
}

void Dialogs::finish(std::optional<std::string> answer) {
    Answer done = std::move(_done);
    _done = nullptr;
    stopHelper();
    if (done) done(std::move(answer));
}

} // namespace tl
