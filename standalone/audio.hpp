#pragma once
// Audio output through the system's sound servers and drivers: JACK first
// (through its own client library, followed when the server goes away and
// comes back), then ALSA, then whatever else the audio library was built
// with. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standalone/jack_session.hpp"
#include "standalone/notices.hpp"
#include "standalone/player.hpp"

class RtAudio;

namespace tesk {

constexpr const char* kAudioClient = "MIRL TESK 1.0"; // the JACK client's name
constexpr unsigned kDefaultBlock = 256; // where the device has no block size of its own

struct Device {
    int api = 0;           // the library's interface number
    std::string interface; // "JACK", "ALSA", ...
    unsigned id = 0;
    std::string name;
    unsigned outputs = 0;
    std::vector<unsigned> rates;
    unsigned preferredRate = 0;
    bool isDefault = false;
};

// Every output device, interface by interface in the order they are tried.
std::vector<Device> devices();
// The devices as --list-devices prints them.
std::string listing(const std::vector<Device>& all);

struct Request {
    std::optional<std::string> device; // a name as listed; the default device otherwise
    std::optional<unsigned> rate;      // the device's own rate otherwise
    std::optional<unsigned> block;     // the device's own block size otherwise
};

class Output {
  public:
    explicit Output(Player& player);
    ~Output(); // stops the stream before the player can go away

    // Opens and starts a stream; nothing on success, else the reason for the user.
    std::optional<Notice> open(const Request& request);
    void close();

    bool running() const { return _audio != nullptr || (_session.open() && !_session.lost()); }
    // Whether the last `open` found a JACK server.
    bool jack() const { return _jack; }
    // Whether the JACK MIDI input "MIRL TESK 1.0 MIDI:MIDI In" is open.
    bool jackMidi() const { return _session.midi(); }

    // From a timer: what became of a JACK server in use. A lost one is told
    // once (a short notice and the whole story), then asked for again every
    // `kRetryTicks` calls until it is back.
    std::optional<Notice> poll();
    static constexpr int kRetryTicks = 4;
    std::string description() const; // "JACK "system", 48000 Hz, 256 frames a block"
    unsigned rate() const { return _rate; }
    unsigned block() const { return _block; }

  private:
    std::optional<std::string> start(const Device& device, const Request& request);

    Player& _player;
    JackSession _session;
    bool _waiting = false; // for a JACK server that went away
    int _ticks = 0;
    std::optional<unsigned> _askedRate;
    std::unique_ptr<RtAudio> _audio;
    Device _device;
    unsigned _rate = 0;
    unsigned _block = 0;
    bool _jack = false;
};

} // namespace tesk
