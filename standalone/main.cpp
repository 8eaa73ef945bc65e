// tesk-standalone: the panel in a window of its own, playing through the
// system's audio server and listening to MIDI keyboards.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "linux/window.hpp"
#include "standalone/audio.hpp"
#include "standalone/midi.hpp"
#include "standalone/options.hpp"
#include "standalone/player.hpp"
#include "standalone/run_loop.hpp"
#include "standalone/state.hpp"
#include "standalone/top_window.hpp"

namespace {

using namespace tesk;
using Steady = std::chrono::steady_clock;

constexpr uint32_t kStatePollMs = 250;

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
        _waiting.push_back(notice.brief());
        show();
    }
    void show() {
        if (_waiting.empty()) return;
        const double now = _panel._platform.now();
        if (now < _next) return;
        _panel.notice(_waiting.front(), tl::Tone::failure);
        _waiting.pop_front();
        _next = now + tl::MIRLTESKPanel_100::kNoticeSeconds;
    }

  private:
    tl::MIRLTESKPanel_100& _panel;
    std::deque<const char*> _waiting;
    double _next = 0;
};

int run(const Options& options) {
    const Steady::time_point started = Steady::now();

    // SIGINT and SIGTERM arrive on the run loop; blocked before any thread starts.
    sigset_t quitting;
    sigemptyset(&quitting);
    sigaddset(&quitting, SIGINT);
    sigaddset(&quitting, SIGTERM);
    sigaddset(&quitting, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quitting, nullptr);
    const int signals = signalfd(-1, &quitting, SFD_CLOEXEC | SFD_NONBLOCK);

    std::optional<std::string> path = options.state;
    if (!path) path = defaultStatePath();
    if (!path) {
        std::fprintf(
            stderr, "tesk-standalone: neither HOME nor XDG_STATE_HOME is set; give --state FILE\n");
        return 1;
    }
    StateFile state(*path, !options.state);

    tl::Engine engine(true); // no host: the tempo is the patch's own
    const std::optional<Notice> restored = state.restore(engine);

    PollLoop loop;
    TopWindow top(loop, options.scale, [&loop] { loop.quit(); });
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
    top.show();
    std::printf("First frame drawn after %.0f ms\n", since(started));
    std::printf("State: %s\n", state.path().c_str());

    Notices notices(window.panel());
    if (restored) notices.add(*restored);

    // Notes may arrive once the stream runs: the player hands out rings to
    // inputs opened later.
    Player player(engine);
    Output output(player);
    if (auto why = output.open(options.audio))
        notices.add(*why);
    else
        std::printf("Audio: %s (%.0f ms after start)\n", output.description().c_str(),
                    since(started));
    Midi midi(player, output.jack());
    for (const std::string& line : midi.opened())
        std::printf("MIDI: %s\n", line.c_str());
    if (midi.opened().empty()) {
        std::string why = "No MIDI input is available";
        for (const std::string& p : midi.problems())
            why += "; " + p;
        notices.add({Said::noMidi, why + "."});
    }
    std::fflush(stdout);

    if (signals >= 0)
        loop.watch(signals, [&loop, signals] {
            signalfd_siginfo info;
            while (::read(signals, &info, sizeof info) == ssize_t(sizeof info))
                loop.quit();
        });
    loop.every(kStatePollMs, [&] {
        if (auto why = state.poll(engine)) notices.add(*why);
        notices.show();
    });
    loop.run();

    output.close(); // before the player and the engine go
    const std::optional<Notice> saved = state.save(engine);
    if (saved) std::fprintf(stderr, "tesk-standalone: %s\n", saved->detail.c_str());
    if (signals >= 0) ::close(signals);
    return saved ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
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
        if (options->list) {
            std::fputs(listing(devices()).c_str(), stdout);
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
