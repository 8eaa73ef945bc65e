#pragma once
// Audio output through the system's sound servers and drivers: JACK first
// (through its own client library, followed when the server goes away and
// comes back), then ALSA, then whatever else the audio library was built
// with. One thread, the sound thread (see sound.hpp).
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

// Every output device, interface by interface in the order they are tried;
// without `jack`, JACK is not asked.
std::vector<Device> devices(bool jack = true);
// The devices as --list-devices prints them; `jack`: JACK was asked.
std::string listing(const std::vector<Device>& all, bool jack = true);

struct Request {
    std::optional<std::string> device; // a name as listed; the default device otherwise
    std::optional<unsigned> rate;      // the device's own rate otherwise
    std::optional<unsigned> block;     // the device's own block size otherwise
};

class Output {
  public:
    explicit Output(Player& player);
    ~Output(); // stops the stream before the player can go away

    // Opens and starts a stream; nothing on success, else the reason for the
    // user. Without `jack`, JACK is not asked. A JACK server that turns the
    // client away is asked again as one that went away.
    std::optional<Notice> open(const Request& request, bool jack = true);
    void close();

    bool running() const { return _audio != nullptr || (_session.open() && !_session.lost()); }
    // Whether the last `open` found a JACK server.
    bool jack() const { return _jack; }
    // Whether the JACK MIDI input "MIRL TESK 1.0 MIDI:MIDI In" is open.
    bool jackMidi() const { return _session.midi(); }
    // Waiting for a JACK server that went away or turned the client away.
    bool waiting() const { return _waiting; }
    // The MIDI input's full name as the server gave it.
    std::string midiPort() const { return _session.midiPort(); }

    // From a timer: what became of a JACK server in use. A lost one is told
    // once (a short notice and the whole story), then asked for again every
    // `kRetryTicks` calls until it is back.
    std::optional<Notice> poll();
    static constexpr int kRetryTicks = 4;
    // "JACK device "system", 48000 Hz, 256 frames a block", and a JACK
    // session's port names as the server gave them.
    std::string description() const;
    unsigned rate() const { return _rate; }
    unsigned block() const { return _block; }

  private:
    std::optional<std::string> start(const Device& device, const Request& request);

    Player& _player;
    JackSession _session;
    bool _waiting = false; // for a JACK server that went away or turned us away
    bool _played = false;  // a stream was open once
    int _ticks = 0;
    std::optional<unsigned> _askedRate;
    std::unique_ptr<RtAudio> _audio;
    Device _device;
    unsigned _rate = 0;
    unsigned _block = 0;
    bool _jack = false;
};

} // namespace tesk
