// tesk-standalone: the panel in a window of its own, playing through the
// system's audio server and listening to MIDI keyboards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "audiofile/replace.hpp"
#include "engine/engine.hpp"
#include "linux/window.hpp"
#include "standalone/audio.hpp"
#include "standalone/options.hpp"
#include "standalone/player.hpp"
#include "standalone/run_loop.hpp"
#include "standalone/signals.hpp"
#include "standalone/sound.hpp"
#include "standalone/state.hpp"
#include "standalone/top_window.hpp"

namespace {

using namespace tesk;
using Steady = std::chrono::steady_clock;

constexpr uint32_t kStatePollMs = 250;
constexpr uint32_t kSoundPollMs = 100;
constexpr double kWaitMs = 1000;    // a start that takes longer is told as waiting
constexpr double kCloseSeconds = 3; // for the sound thread to close the output

double since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Messages for the status line, one at a time for as long as a notice shows.
class Notices {
  public:
    explicit Notices(tl::MIRLTESKPanel_100& panel) : _panel(panel) {}
    // The whole story on standard error, the short line on the panel.
    void add(const Notice& notice) {
        std::fprintf(stderr, "tesk-standalone: %s\n", notice.detail.c_str());
        show(notice);
    }
    // On the panel only: standard error has it already.
    void show(const Notice& notice) {
        _waiting.push_back(notice);
        show();
    }
    void show() {
        if (_waiting.empty()) return;
        const double now = _panel._platform.now();
        if (now < _next) return;
        const Notice& first = _waiting.front();
        _panel.notice(first.brief(), first.failure() ? tl::Tone::failure : tl::Tone::plain);
        _waiting.pop_front();
        _next = now + tl::MIRLTESKPanel_100::kNoticeSeconds;
    }

  private:
    tl::MIRLTESKPanel_100& _panel;
    std::deque<Notice> _waiting;
    double _next = 0;
};

int run(const Options& options) {
    const Steady::time_point started = Steady::now();

    // From here on SIGINT, SIGTERM and SIGHUP end the program, start-up included.
    Quitting quitting;

    std::optional<std::string> path = options.state;
    if (!path) path = defaultStatePath();
    if (!path) {
        std::fprintf(stderr, "tesk-standalone: %s\n", noStatePath().c_str());
        return 1;
    }
    StateFile state(*path, !options.state);
    const std::optional<Notice> claimed = state.claim();
    if (claimed) std::fprintf(stderr, "tesk-standalone: %s\n", claimed->detail.c_str());

    tl::Engine engine(true); // no host: the tempo is the patch's own
    const std::optional<Notice> restored = state.restore(engine);
    if (options.preset) {
        tl::Patch patch = options.preset->patch;
        patch.followHost = false; // there is no host to follow
        std::vector<uint8_t> bytes;
        tl::writePreset(patch, options.preset->mix, options.preset->level, tl::appendingTo(bytes));
        engine.restore(tl::readingFrom(bytes.data(), bytes.size()));
    }

    guardX([&] {
        if (auto why = state.save(engine))
            std::fprintf(stderr, "tesk-standalone: %s\n", why->detail.c_str());
    });
    PollLoop loop;
    TopWindow top(loop, options.scale, claimed ? kUnsavedTitle : kTitle, [&loop] { loop.quit(); });
    if (!top.valid()) {
        std::fprintf(stderr, "tesk-standalone: cannot open the X display%s%s\n",
                     std::getenv("DISPLAY") ? " " : " (DISPLAY is not set)",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    tl::PanelWindow window(top.window(), loop, top.scale(), &engine, nullptr);
    if (!window.valid()) {
        std::fprintf(stderr, "tesk-standalone: the panel's window could not be made\n");
        return 1;
    }
    window.guard(top.window());
    top.show();
    std::printf("First frame drawn after %.0f ms\n", since(started));
    std::printf("State: %s\n", state.path().c_str());

    Notices notices(window.panel());
    if (claimed) notices.show(*claimed);
    if (restored) notices.add(*restored);

    // Notes may arrive once the stream runs: the player hands out rings to
    // inputs opened later. The output and the MIDI inputs open on a thread of
    // their own, so that the window answers whatever the audio server does.
    Player player(engine);
    Sound sound(player, options.audio);
    const Steady::time_point shown = Steady::now();
    std::string silence = kBriefs[size_t(Said::audioWaiting)];
    auto hear = [&] {
        Sound::News news = sound.take();
        for (const std::string& line : news.lines)
            std::printf(
                "%s%s\n", line.c_str(),
                line.rfind("Audio: ", 0) == 0
                    ? (" (" + std::to_string(int(since(started))) + " ms after start)").c_str()
                    : "");
        std::fflush(stdout);
        for (const Notice& n : news.notices) {
            if (n.audio()) silence = n.brief();
            notices.add(n);
        }
        // Nothing heard is always said, once the start has had a moment.
        const bool waited = since(shown) > kWaitMs;
        window.panel().silence(sound.silent() && (sound.started() || waited)
                                   ? std::optional<std::string>(silence)
                                   : std::nullopt);
    };

    loop.watch(quitting.fd(), [&loop, &quitting] {
        if (quitting.take()) loop.quit();
    });
    quitting.listen();
    loop.every(kSoundPollMs, hear);
    loop.every(kStatePollMs, [&] {
        if (auto why = state.poll(engine)) notices.add(*why);
        notices.show();
    });
    loop.run();

    // Before the player and the engine go; a server that does not answer is
    // left behind, the state saved first.
    const bool closed = sound.stop(kCloseSeconds);
    if (!closed)
        std::fprintf(stderr, "tesk-standalone: the audio server did not answer; leaving it\n");
    guardX({});
    const std::optional<Notice> saved = state.save(engine);
    if (saved) std::fprintf(stderr, "tesk-standalone: %s\n", saved->detail.c_str());
    if (!closed) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(saved ? 1 : 0); // its thread may still use what destructors would free
    }
    return saved ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    tl::ignoreWriteSignals(); // before any thread starts
    try {
        std::string error;
        const std::optional<Options> options =
            parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
        if (!options) {
            std::fprintf(stderr, "tesk-standalone: %s (--help lists the options)\n", error.c_str());
            return 2;
        }
        if (options->help) {
            std::fputs(kStandaloneHelp, stdout);
            return 0;
        }
        if (options->version) {
            std::printf("tesk-standalone (MIRL TESK) %s\n", TESK_VERSION);
            return 0;
        }
        if (options->list) {
            const bool jack = freeDescriptors() >= Sound::kJackDescriptors;
            std::fputs(listing(devices(jack), jack).c_str(), stdout);
            return 0;
        }
        return run(*options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tesk-standalone: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tesk-standalone: unexpected failure\n");
    }
    return 1;
}
