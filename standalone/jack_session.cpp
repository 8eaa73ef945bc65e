#include "standalone/jack_session.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include "standalone/audio.hpp"
#include "standalone/midi.hpp"

namespace tesk {
namespace {

// The library prints every failed connection to a server; what matters
// reaches the user through our own messages.
void quiet(const char*) {}

jack_client_t* connect(const char* name, jack_status_t* status = nullptr) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t ignored;
    return jack_client_open(name, JackNoStartServer, status ? status : &ignored);
}

} // namespace

bool JackSession::refuses() {
    jack_status_t status = jack_status_t(0);
    if (jack_client_t* client = connect(kAudioClient, &status)) {
        jack_client_close(client);
        return false;
    }
    return !(status & JackServerFailed); // a server answered, and said no
}

std::optional<std::string> JackSession::open(const std::string& device,
                                             std::optional<unsigned> rate) {
    close();
    _audio = connect(kAudioClient);
    if (!_audio) return std::string(kRefused);
    _rate = jack_get_sample_rate(_audio);
    if (rate && *rate != _rate) {
        close();
        return "the server runs at " + std::to_string(_rate) + " Hz, not " + std::to_string(*rate) +
               " Hz";
    }
    _block.store(jack_get_buffer_size(_audio));
    // Named as the LV2 face names its outputs.
    const char* const names[2] = {"Left", "Right"};
    for (int i = 0; i < 2; ++i)
        _out[i] =
            jack_port_register(_audio, names[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // The player steps through the 48 kHz loop at the server's rate; it is
    // set while no block runs.
    _player.engine().sampleRate = _rate;
    if (!_out[0] || !_out[1] || jack_set_process_callback(_audio, processAudio, this) != 0 ||
        jack_set_buffer_size_callback(_audio, blockSize, this) != 0) {
        close();
        return std::string("its ports could not be made");
    }
    jack_on_info_shutdown(_audio, shutdown, this);
    if (jack_activate(_audio) != 0) {
        close();
        return std::string("the client could not start");
    }
    // The device's playback ports, in order.
    const std::string pattern = "^" + device + ":";
    if (const char** ports =
            jack_get_ports(_audio, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
        for (int i = 0; i < 2 && ports[i]; ++i)
            jack_connect(_audio, jack_port_name(_out[i]), ports[i]);
        jack_free(ports);
    }

    // The MIDI input: a client of its own, as other programs expect it.
    _midiClient = connect(kMidiClient);
    if (_midiClient) {
        _midi =
            jack_port_register(_midiClient, kMidiPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_on_info_shutdown(_midiClient, shutdown, this);
        if (!_midi || !_notes || jack_set_process_callback(_midiClient, processMidi, this) != 0 ||
            jack_activate(_midiClient) != 0) {
            jack_client_close(_midiClient);
            _midiClient = nullptr;
            _midi = nullptr;
        }
    }
    return std::nullopt;
}

std::string JackSession::midiPort() const {
    return _midi ? jack_port_name(_midi) : "";
}

std::string JackSession::outputPorts() const {
    if (!_out[0] || !_out[1]) return "";
    return std::string("\"") + jack_port_name(_out[0]) + "\" and \"" + jack_port_name(_out[1]) +
           "\"";
}

void JackSession::close() {
    // Closing waits for the process calls to end; a server that went away
    // has none left to run.
    if (_midiClient) jack_client_close(_midiClient);
    if (_audio) jack_client_close(_audio);
    _midiClient = _audio = nullptr;
    _out[0] = _out[1] = _midi = nullptr;
    // Cleared last, once no client is left whose shutdown call could set it again.
    _lost.store(false);
}

int JackSession::processAudio(uint32_t frames, void* self) {
    auto* s = static_cast<JackSession*>(self);
    auto* left = static_cast<float*>(jack_port_get_buffer(s->_out[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(s->_out[1], frames));
    if (left && right) s->_player.render(left, right, int32_t(frames));
    return 0;
}

int JackSession::processMidi(uint32_t frames, void* self) {
    auto* s = static_cast<JackSession*>(self);
    void* buffer = jack_port_get_buffer(s->_midi, frames);
    if (!buffer) return 0;
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        // An event that can't be read, or that noteOf() doesn't turn into a note, is skipped and
        // the rest of the block still counts.
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        if (auto note = noteOf(event.buffer, event.size)) s->_notes->push(*note);
    }
    return 0;
}

int JackSession::blockSize(uint32_t frames, void* self) {
    static_cast<JackSession*>(self)->_block.store(frames);
    return 0;
}

// Runs on JACK's thread for either client, so it only sets the flag; closing is left to the owner.
void JackSession::shutdown(jack_status_t, const char*, void* self) {
    static_cast<JackSession*>(self)->_lost.store(true);
}

} // namespace tesk
