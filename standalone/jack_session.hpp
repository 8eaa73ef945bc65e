#pragma once
// The JACK server through its own client library: an audio client with two
// outputs and a MIDI client with one input, as long as the server lives. A
// server that goes away is noticed from its shutdown call; the clients are
// then closed on the sound thread and can be opened again. The sound thread,
// but for the process calls, which run on the server's threads.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "standalone/player.hpp"

#include <jack/types.h>

namespace tesk {

class JackSession {
  public:
    // `notes`: the ring the MIDI input fills; the player's, for the whole run.
    JackSession(Player& player, NoteRing* notes) : _player(player), _notes(notes) {}
    ~JackSession() { close(); }
    JackSession(const JackSession&) = delete;
    JackSession& operator=(const JackSession&) = delete;

    // Why `open` failed when a server runs but takes no client.
    static constexpr const char* kRefused = "no server accepts clients";

    // Whether a server runs that takes no client now (full, or busy).
    static bool refuses();

    // Connects the outputs to the input ports of the JACK client `device`
    // ("system" by default) at `rate` (the server's when not given). Nothing
    // on success, else the reason.
    std::optional<std::string> open(const std::string& device, std::optional<unsigned> rate);
    void close();

    bool open() const { return _audio != nullptr; }
    // The server went away since `open`; `close` and `open` again.
    bool lost() const { return _lost.load(); }
    unsigned rate() const { return _rate; }
    unsigned block() const { return _block.load(); }
    bool midi() const { return _midi != nullptr; }
    // Full port names as the server gave them ("client-01:port" when another
    // client had the name); empty while closed.
    std::string midiPort() const;
    std::string outputPorts() const; // "a" and "b"

  private:
    static int processAudio(uint32_t frames, void* self);
    static int processMidi(uint32_t frames, void* self);
    static int blockSize(uint32_t frames, void* self);
    static void shutdown(jack_status_t code, const char* reason, void* self);

    Player& _player;
    NoteRing* _notes;
    jack_client_t* _audio = nullptr;
    jack_client_t* _midiClient = nullptr;
    jack_port_t* _out[2] = {nullptr, nullptr};
    jack_port_t* _midi = nullptr;
    unsigned _rate = 0;
    std::atomic<unsigned> _block{0};
    std::atomic<bool> _lost{false};
};

} // namespace tesk
