/*
 * Runs the audio output and the MIDI inputs on one background thread: it opens them, polls the
 * output until told to stop, then closes them. News for the main thread collects under `_lock`
 * until `take` fetches it, while two atomics carry the current state. `_wake` serves both
 * directions: `stop` uses it to end the thread's wait, and the thread uses it to report that it is
 * done.
 */
#include "standalone/sound.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "standalone/midi.hpp"

namespace tesk {
namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(250);
constexpr auto kLate = std::chrono::seconds(1); // an output that took longer is told

} // namespace

int freeDescriptors() {
    rlimit limit{};
    // With no limit, or none that can be read, the answer is a number far above kJackDescriptors.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return 0; // not even one to read it with
    // With 0, 1 and 2 open, the folder shows those, its own descriptor, "." and "..": six entries,
    // so 5 here and 3 after the subtraction below. A limit of 1024 then leaves 1021.
    int open = -1;         // the folder's own
    while (::readdir(folder))
        ++open;
    ::closedir(folder);
    open -= 2; // "." and ".."
    return int(limit.rlim_cur) - open;
}

Sound::Sound(Player& player, const Request& request) : _player(player) {
    _thread = std::thread([this, request] { run(request); });
}

// Does not ask the thread to finish; without an earlier `stop` it would normally be detached while
// still using this object.
Sound::~Sound() {
    if (_thread.joinable()) {
        std::unique_lock<std::mutex> held(_lock);
        if (_done) {
            held.unlock();
            _thread.join();
        } else {
            _thread.detach(); // `stop` said so: the process ends before it can return
        }
    }
}

Sound::News Sound::take() {
    std::lock_guard<std::mutex> held(_lock);
    return std::exchange(_news, {});
}

bool Sound::stop(double seconds) {
    std::unique_lock<std::mutex> held(_lock);
    _stop = true;
    _wake.notify_all();
    // The wait releases `_lock`, which the thread needs to set `_done`. If that is set already,
    // this returns true at once.
    return _wake.wait_for(held, std::chrono::duration<double>(seconds), [this] { return _done; });
}

// Takes `_lock` itself, so the caller must not hold it: the mutex is not recursive.
void Sound::tell(std::string line) {
    std::lock_guard<std::mutex> held(_lock);
    _news.lines.push_back(std::move(line));
}

void Sound::tell(Notice notice) {
    std::lock_guard<std::mutex> held(_lock);
    _news.notices.push_back(std::move(notice));
}

void Sound::run(Request request) {
    {
        // `output` and `midi` live in this inner block so that both are destroyed before `_done`
        // is set and `stop` can return true.
        Output output(_player);
        const int spare = freeDescriptors();
        const bool jack = spare >= kJackDescriptors;
        if (!jack) {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            tell(Notice{Said::fewDescriptors,
                        "Only " + std::to_string(std::max(spare, 0)) +
                            " more files may be opened (ulimit -n " +
                            std::to_string(limit.rlim_cur) + "); JACK needs about " +
                            std::to_string(kJackDescriptors) +
                            ", so it was not asked. Raise the limit to play through JACK."});
        }
        const auto asked = std::chrono::steady_clock::now();
        // A failure is told but ends nothing: the MIDI inputs still open and the loop below keeps
        // polling the output.
        if (auto why = output.open(request, jack)) tell(*why);
        bool announced = output.running();
        if (announced) {
            tell("Audio: " + output.description());
            // Late enough for the window to have said it waits: told that it plays.
            if (std::chrono::steady_clock::now() - asked > kLate)
                tell(Notice{Said::audioStarted,
                            "The audio output opened late: " + output.description() + "."});
        }
        // Stored before `_started`, so that a reader who sees `_started` and then reads `_silent`
        // gets the outcome of the attempt, not the initial true.
        _silent.store(!announced);
        _started.store(true);

        // JACK MIDI comes with the audio session when JACK plays, or will.
        Midi midi(_player, jack && output.jack() && !output.jackMidi() && !output.waiting());
        std::vector<std::string> inputs = midi.opened();
        // The audio session's own port is not among those `midi` opened; adding it also keeps the
        // noMidi notice from being sent.
        if (output.jackMidi())
            inputs.insert(inputs.begin(), "JACK port \"" + output.midiPort() + "\"");
        for (const std::string& line : inputs)
            tell("MIDI: " + line);
        if (inputs.empty()) {
            std::string why = "No MIDI input is available";
            for (const std::string& p : midi.problems())
                why += "; " + p;
            tell(Notice{Said::noMidi, why + "."});
        }

        std::unique_lock<std::mutex> held(_lock);
        while (!_stop) {
            _wake.wait_for(held, kPollPeriod);
            // Leaves without another poll, which could use up the time `stop` allows.
            if (_stop) break;
            // Polling runs unlocked because `tell` takes the lock, and because a slow server would
            // otherwise block `take` on the main thread.
            held.unlock();
            if (std::optional<Notice> change = output.poll()) tell(*change);
            _silent.store(!output.running());
            // `announced` is never reset, so an output that goes away and returns is not described
            // a second time.
            if (!announced && output.running()) {
                tell("Audio: " + output.description());
                if (output.jackMidi()) tell("MIDI: JACK port \"" + output.midiPort() + "\"");
                announced = true;
            }
            held.lock();
        }
        held.unlock();
        output.close(); // before the MIDI inputs, the player and the engine go
        _silent.store(true);
    }
    std::lock_guard<std::mutex> held(_lock);
    _done = true;
    _wake.notify_all();
}

} // namespace tesk
