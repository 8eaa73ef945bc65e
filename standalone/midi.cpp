#include "standalone/midi.hpp"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <unistd.h>

namespace tesk {
namespace {

void onMessage(double, std::vector<unsigned char>* message, void* user) {
    if (!message) return;
    if (auto note = noteOf(message->data(), message->size()))
        static_cast<NoteRing*>(user)->push(*note);
}

// While an input is set up its errors are collected; later ones are dropped.
void keepError(RtMidiError::Type type, const std::string& text, void* user) {
    if (user && type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        *static_cast<std::string*>(user) = text;
}

void quiet(const char*, int, const char*, int, const char*, ...) {}

bool ours(const std::string& name) {
    return name.rfind("MIRL TESK", 0) == 0 || name.rfind("Midi Through", 0) == 0;
}

} // namespace

Midi::Midi(Player& player, bool jack) : _player(player) {
    if (jack)
        open(RtMidi::UNIX_JACK, "JACK", -1, {});
    else
        _problems.push_back("JACK MIDI: no server running");
    // The library prints its own complaint before it throws: ask first.
    snd_lib_error_set_handler(quiet);
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) {
        _problems.push_back("ALSA MIDI: no sequencer (/dev/snd/seq)");
        return;
    }
    if (open(RtMidi::LINUX_ALSA, "ALSA", -1, {})) {
        // The sequencer's sources at start, each through an input of its own.
        try {
            RtMidiIn probe(RtMidi::LINUX_ALSA, kMidiClient);
            std::string error;
            probe.setErrorCallback(keepError, &error);
            const unsigned count = probe.getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                const std::string name = probe.getPortName(i);
                if (!name.empty() && !ours(name)) open(RtMidi::LINUX_ALSA, "ALSA", int(i), name);
            }
        } catch (const std::exception&) {
        }
    }
}

Midi::~Midi() {
    for (auto& input : _inputs) {
        input->cancelCallback();
        input->closePort();
    }
    _inputs.clear();
}

bool Midi::open(int api, const std::string& what, int port, const std::string& source) {
    NoteRing* ring = _player.ring();
    if (!ring) return false;
    std::string error;
    try {
        auto input = std::make_unique<RtMidiIn>(RtMidi::Api(api), kMidiClient);
        input->setErrorCallback(keepError, &error);
        input->setCallback(onMessage, ring);
        if (port < 0)
            input->openVirtualPort(kMidiPort);
        else
            input->openPort(unsigned(port), kMidiPort);
        input->setErrorCallback(keepError, nullptr);
        if (error.empty()) {
            _opened.push_back(port < 0 ? what + " port \"" + kMidiClient + ":" + kMidiPort + "\""
                                       : what + " source \"" + source + "\"");
            _inputs.push_back(std::move(input));
            return true;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    _problems.push_back(what + " MIDI: " + (error.empty() ? "not available" : error));
    return false;
}

} // namespace tesk
