#pragma once
// MIDI input: a port named "MIDI In" on the JACK server and on the ALSA
// sequencer, for any source to connect to, and the keyboards that the
// sequencer shows at start, connected at once. Main thread; the library's
// threads only push notes into the player's rings.
#include <memory>
#include <string>
#include <vector>

#include "standalone/player.hpp"

class RtMidiIn;

namespace tesk {

constexpr const char* kMidiClient = "MIRL TESK 1.0 MIDI";
constexpr const char* kMidiPort = "MIDI In";

class Midi {
  public:
    // `jack`: the JACK port is opened through the library too (a server runs
    // and the audio output's JACK session has no MIDI input of its own;
    // asking the library without a server only gets its complaints on stderr).
    Midi(Player& player, bool jack);
    ~Midi(); // closes every input
    Midi(const Midi&) = delete;
    Midi& operator=(const Midi&) = delete;

    // What is listening ("JACK port ...", "ALSA port ..."), one line each.
    const std::vector<std::string>& opened() const { return _opened; }
    // Why an interface gave nothing, one line each.
    const std::vector<std::string>& problems() const { return _problems; }

  private:
    bool open(int api, const std::string& what, int port, const std::string& source);

    Player& _player;
    std::vector<std::unique_ptr<RtMidiIn>> _inputs;
    std::vector<std::string> _opened;
    std::vector<std::string> _problems;
};

} // namespace tesk
