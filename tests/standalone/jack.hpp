#pragma once
// A JACK server of the test's own (the dummy backend: no sound card) and a
// client that listens to the program's outputs and sends it notes.
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/patience.hpp"

namespace jtest {

constexpr int kRate = 48000;
constexpr int kPeriod = 256;

inline void quietJack(const char*) {}

class Server {
  public:
    // Starts jackd under a name of its own, given to every later client
    // through JACK_DEFAULT_SERVER; the reason when it does not come up.
    std::string start(const std::string& logFile) {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
        const std::string name = "tesk-test-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        _pid = fork();
        if (_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            const std::string rate = std::to_string(kRate), period = std::to_string(kPeriod);
            // A long client timeout: a loaded machine (tests run side by side)
            // answers late, and the default half second then refuses clients.
            execlp("jackd", "jackd", "--no-realtime", "-t", "10000", "-n", name.c_str(), "-d",
                   "dummy", "-r", rate.c_str(), "-p", period.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (_pid < 0) return "cannot fork for jackd";
        const auto until = std::chrono::steady_clock::now() + testing_support::kPatience;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(_pid, &status, WNOHANG) == _pid) {
                _pid = 0;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                    return "jackd is not installed (scripts/setup.sh --tests installs jackd2)";
                return "jackd ended at once: " + tail(logFile);
            }
            jack_status_t s;
            if (jack_client_t* c = jack_client_open("probe", JackNoStartServer, &s)) {
                jack_client_close(c);
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return "jackd did not accept clients in time: " + tail(logFile);
    }

    // Ends the server as a crash would (`signal` SIGKILL) or as asked (SIGTERM).
    void stop(int signal = SIGTERM) {
        if (_pid <= 0) return;
        kill(_pid, signal);
        waitpid(_pid, nullptr, 0);
        _pid = 0;
    }
    ~Server() { stop(); }
    pid_t pid() const { return _pid; }

  private:
    static std::string tail(const std::string& file) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        return text.size() > 600 ? text.substr(text.size() - 600) : text;
    }
    pid_t _pid = 0;
};

// Two audio inputs whose peak it keeps, and one MIDI output.
class Peer {
  public:
    std::string open() {
        // A busy server may turn a client away for a moment: tried again up
        // to the tests' shared limit.
        jack_status_t s;
        if (!testing_support::eventually(
                [&] { return (_client = jack_client_open("meter", JackNoStartServer, &s)); },
                std::chrono::milliseconds(100)))
            return "the test's JACK client could not connect";
        _left = jack_port_register(_client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        _right = jack_port_register(_client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        _midi = jack_port_register(_client, "notes", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(_client, &Peer::process, this);
        if (!_left || !_right || !_midi || jack_activate(_client) != 0)
            return "the test's JACK client could not start";
        return {};
    }
    ~Peer() { close(); }
    // Before a server that went away is started again: the library's shared
    // state must not outlive the server it belonged to.
    void close() {
        if (_client) jack_client_close(_client);
        _client = nullptr;
    }

    bool connect(const std::string& from, const std::string& to) {
        return jack_connect(_client, from.c_str(), to.c_str()) == 0;
    }
    bool exists(const std::string& port) const {
        return jack_port_by_name(_client, port.c_str()) != nullptr;
    }

    // The largest magnitude heard over the next `seconds`.
    float peak(double seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a block in flight
        _peak.store(0);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return _peak.load();
    }

    // Sends a note-on (velocity > 0) or note-off at the next block.
    void note(int pitch, int velocity) { _pending.store(1 << 16 | pitch << 8 | velocity); }
    // From now on `perBlock` notes (ons and offs in turn) every block; 0 stops.
    void flood(int perBlock) { _flood.store(perBlock); }
    bool blockSize(int frames) {
        return jack_set_buffer_size(_client, jack_nframes_t(frames)) == 0;
    }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Peer*>(arg);
        float m = 0;
        for (jack_port_t* port : {self->_left, self->_right}) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                m = std::fmax(m, std::fabs(in[i]));
        }
        float old = self->_peak.load();
        while (m > old && !self->_peak.compare_exchange_weak(old, m)) {
        }
        void* out = jack_port_get_buffer(self->_midi, frames);
        jack_midi_clear_buffer(out);
        if (const int n = self->_pending.exchange(0)) {
            const int velocity = n & 0x7F;
            jack_midi_data_t bytes[3] = {jack_midi_data_t(velocity ? 0x90 : 0x80),
                                         jack_midi_data_t(n >> 8 & 0x7F),
                                         jack_midi_data_t(velocity)};
            jack_midi_event_write(out, 0, bytes, 3);
        }
        const int flood = self->_flood.load();
        for (int i = 0; i < flood; ++i) {
            jack_midi_data_t bytes[3] = {jack_midi_data_t(i % 2 ? 0x80 : 0x90),
                                         jack_midi_data_t(36 + i % 48), 100};
            if (jack_midi_event_write(out, jack_nframes_t(i) % frames, bytes, 3) != 0) break;
        }
        return 0;
    }

    jack_client_t* _client = nullptr;
    jack_port_t* _left = nullptr;
    jack_port_t* _right = nullptr;
    jack_port_t* _midi = nullptr;
    std::atomic<float> _peak{0};
    std::atomic<int> _pending{0};
    std::atomic<int> _flood{0};
};

} // namespace jtest
