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

constexpr size_t kMaxAnswer = 64 * 1024; // bytes of a helper's answer kept
constexpr uint32_t kTickMs = 20;
constexpr int kProbeTicks = 13;   // the first dialog waits this long for the bus
constexpr int kLingerTicks = 100; // a helper that closed its output has 2 s to exit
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

// A helper's whole output: one absolute path on one line, nothing (nothing
// chosen), or something else that is no answer.
DialogAnswer answerOf(std::string output, bool overflow) {
    if (overflow) return DialogAnswer::End::unclear;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    if (output.empty()) return DialogAnswer::End::cancelled;
    if (output.front() != '/' || output.find('\n') != std::string::npos ||
        output.find('\0') != std::string::npos)
        return DialogAnswer::End::unclear;
    return DialogAnswer(std::move(output));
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
    stop();
    _portal.reset();
}

bool Dialogs::open(Answer done) {
    return show({false, {}}, std::move(done));
}

bool Dialogs::save(const std::string& proposedName, Answer done) {
    return show({true, proposedName}, std::move(done));
}

bool Dialogs::show(const Request& request, Answer done) {
    if (_done) {
        // The open dialog keeps the user's attention.
        if (done) done(DialogAnswer::End::busy);
        return true;
    }
    _request = request;
    if (_portal && _portal->state() == Portal::State::probing) {
        // The bus answers within milliseconds; the run loop waits, not we.
        if (!startTimer()) return false;
        _phase = Phase::probing;
        _done = std::move(done);
        return true;
    }
    if (!askPortal() && !startHelper()) return false;
    _done = std::move(done);
    return true;
}

bool Dialogs::askPortal() {
    if (!_portal || _portal->state() != Portal::State::available) return false;
    std::weak_ptr<bool> alive = _alive;
    const bool shown = _portal->choose(
        {_request.save, _request.save ? kSaveTitle : kOpenTitle, _request.name},
        [this, alive](DialogAnswer answer) {
            if (alive.lock()) finish(std::move(answer));
        },
        [this, alive] {
            // The portal turned it down: the helpers are the next choice.
            if (alive.lock() && !startHelper()) finish(DialogAnswer::End::unavailable);
        });
    if (shown) _phase = Phase::portal;
    return shown;
}

bool Dialogs::startTimer() {
    if (_timer) _loop.unwatch(_timer);
    _ticks = 0;
    std::weak_ptr<bool> alive = _alive;
    _timer = _loop.every(kTickMs, [this, alive] {
        if (alive.lock()) tick();
    });
    return _timer != 0;
}

void Dialogs::tick() {
    if (_phase == Phase::probing) {
        if (_portal->state() == Portal::State::probing && ++_ticks < kProbeTicks) return;
        _loop.unwatch(_timer);
        _timer = 0;
        if (!askPortal() && !startHelper()) finish(DialogAnswer::End::unavailable);
    } else if (_phase == Phase::helper) {
        checkHelper();
    }
}

bool Dialogs::startHelper() {
    stop();
    for (const char* name : {"zenity", "kdialog"}) {
        std::optional<std::string> program = findProgram(name);
        if (!program) continue;
        auto child = std::make_unique<Child>();
        const auto args = std::string(name) == "zenity"
                              ? zenity(*program, _request.save, _request.name)
                              : kdialog(*program, _request.save, _request.name);
        if (!child->start(*program, args)) continue;
        std::weak_ptr<bool> alive = _alive;
        _watch = _loop.watch(child->output(), [this, alive] {
            if (alive.lock()) checkHelper();
        });
        _child = std::move(child);
        // The timer notices an exit even while a descendant of the helper
        // keeps the pipe open.
        if (_watch == 0 || !startTimer()) {
            stop();
            return false;
        }
        _phase = Phase::helper;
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
    _ticks = 0; // from now on the helper has kLingerTicks to exit
}

void Dialogs::checkHelper() {
    if (!_child) return;
    readHelper();
    const Child::State state = _child->poll();
    if (state == Child::State::running) {
        // A helper that gave its answer and lingers is taken at its word.
        if (_child->output() < 0 && ++_ticks >= kLingerTicks)
            finish(answerOf(std::move(_output), _overflow));
        return;
    }
    readHelper(); // what it wrote before it ended
    finish(state == Child::State::succeeded ? answerOf(std::move(_output), _overflow)
                                            : DialogAnswer::End::cancelled);
}

void Dialogs::stop() {
    if (_watch) _loop.unwatch(_watch);
    if (_timer) _loop.unwatch(_timer);
    _watch = _timer = 0;
    if (_child) _child->abandon();
    _child.reset();
    _phase = Phase::idle;
}

void Dialogs::finish(DialogAnswer answer) {
    Answer done = std::move(_done);
    _done = nullptr;
    stop();
    if (done) done(std::move(answer));
}

} // namespace tl
