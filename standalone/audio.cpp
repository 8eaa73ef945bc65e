/*
 * Finds output devices, opens a stereo stream on one of them and keeps track of what becomes of
 * it. Opening goes from the ordered interfaces through the device list to `start`, which hands a
 * JACK device to `_session` and any other to an RtAudio stream in `_audio`. `poll` must then be
 * called regularly: it turns a stored failure or a lost server into one notice and retries while
 * `_waiting` is set. The only state shared with the library's thread is the failure text, under
 * its lock; it is cleared before each RtAudio stream opens.
 */
#include "standalone/audio.hpp"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace tesk {
namespace {

// The ALSA library reports every card it cannot find on stderr while devices
// are probed; what matters reaches the user through our own messages.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// Fixes the order that listing, device search and default choice all follow. With ALSA, PulseAudio
// and JACK compiled in, the result is JACK, ALSA, PulseAudio; the dummy interface is left out.
std::vector<RtAudio::Api> interfaces() {
    snd_lib_error_set_handler(quiet);
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    std::vector<RtAudio::Api> order;
    for (RtAudio::Api api : {RtAudio::UNIX_JACK, RtAudio::LINUX_ALSA})
        if (std::find(compiled.begin(), compiled.end(), api) != compiled.end())
            order.push_back(api);
    for (RtAudio::Api api : compiled)
        if (api != RtAudio::RTAUDIO_DUMMY &&
            std::find(order.begin(), order.end(), api) == order.end())
            order.push_back(api);
    return order;
}

// The name is also a key: `listing` matches devices to interfaces by it and tests for "JACK", so
// two interfaces must not share one.
std::string interfaceName(RtAudio::Api api) {
    switch (api) {
    case RtAudio::UNIX_JACK:
        return "JACK";
    case RtAudio::LINUX_ALSA:
        return "ALSA";
    case RtAudio::LINUX_PULSE:
        return "PulseAudio";
    case RtAudio::LINUX_OSS:
        return "OSS";
    default:
        return RtAudio::getApiDisplayName(api);
    }
}

// An exception ends the probe of this interface only; devices gathered before it are still
// returned, as `found` lives outside the try block.
std::vector<Device> devicesOf(RtAudio::Api api) {
    std::vector<Device> found;
    try {
        RtAudio audio(api);
        audio.showWarnings(false);
        const unsigned count = audio.getDeviceCount();
        for (unsigned i = 0; i < count; ++i) {
            RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            if (!info.probed || info.outputChannels == 0) continue;
            Device d;
            d.api = int(api);
            d.interface = interfaceName(api);
            // The index counts within one interface, so it is meaningful only together with `api`;
            // `start` passes both back to the library.
            d.id = i;
            d.name = info.name;
            d.outputs = info.outputChannels;
            d.rates = info.sampleRates;
            d.preferredRate = info.preferredSampleRate;
            d.isDefault = info.isDefaultOutput;
            found.push_back(std::move(d));
        }
    } catch (const std::exception&) {
    }
    return found;
}

// The engine's own rate when the device offers it, else the device's choice.
unsigned ownRate(const Device& d) {
    // Rates of 44100 and 96000 with no preferred rate give 96000, the last listed; an empty list
    // gives 48000.
    if (std::find(d.rates.begin(), d.rates.end(), 48000u) != d.rates.end()) return 48000;
    if (d.preferredRate) return d.preferredRate;
    return d.rates.empty() ? 48000 : d.rates.back();
}

// The library reports a stream that failed through this call, from its own
// thread and without a way to say whose stream: there is one in the program.
std::mutex failureLock;
std::optional<std::string> failure;

void streamFailed(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    std::lock_guard<std::mutex> held(failureLock);
    // Keeps the first failure, since later ones may only follow from it. Nothing is closed here;
    // `poll` takes the text and closes the stream on its own thread.
    if (!failure) failure = text;
}

} // namespace

std::vector<Device> devices(bool jack) {
    std::vector<Device> all;
    for (RtAudio::Api api : interfaces()) {
        if (!jack && api == RtAudio::UNIX_JACK) continue;
        std::vector<Device> some = devicesOf(api);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

// A device line reads "  Name  (2 outputs, 44100 48000 Hz, default)"; the rates are dropped when
// none are known. An interface without devices still gets its heading, with a line below saying
// so.
std::string listing(const std::vector<Device>& all, bool jack) {
    std::string out;
    for (RtAudio::Api api : interfaces()) {
        const std::string name = interfaceName(api);
        out += name + ":\n";
        bool any = false;
        for (const Device& d : all) {
            if (d.interface != name) continue;
            any = true;
            out += "  " + d.name + "  (" + std::to_string(d.outputs) + " outputs";
            if (!d.rates.empty()) {
                out += ", ";
                for (size_t i = 0; i < d.rates.size(); ++i)
                    out += (i ? " " : "") + std::to_string(d.rates[i]);
                out += " Hz";
            }
            out += d.isDefault ? ", default)\n" : ")\n";
        }
        if (!any)
            out += name != "JACK" ? "  (none)\n"
                   : jack         ? "  (no server running)\n"
                                  : "  (not asked: too few files may be open, see ulimit -n)\n";
    }
    return out;
}

Output::Output(Player& player) : _player(player), _session(player, player.ring()) {}

Output::~Output() {
    close();
}

std::optional<Notice> Output::open(const Request& request, bool jack) {
    close();
    const std::vector<Device> all = devices(jack);
    _jack = std::any_of(all.begin(), all.end(),
                        [](const Device& d) { return d.api == int(RtAudio::UNIX_JACK); });
    // A named device is tried alone, with no fallback to another. When two interfaces list the
    // same name, the earlier interface wins, because `all` is in interface order.
    if (request.device) {
        for (const Device& d : all)
            if (d.name == *request.device) {
                std::optional<std::string> why = start(d, request);
                if (!why) return std::nullopt;
                if (_waiting)
                    return Notice{Said::audioRefused,
                                  *why + " It is asked for again every second."};
                return Notice{Said::audioFailed, *why + " Playing nothing."};
            }
        return Notice{Said::noSuchDevice, "No audio device is named \"" + *request.device +
                                              "\" (--list-devices shows them); playing nothing."};
    }
    // The default device of the first interface that opens.
    std::string reasons;
    for (RtAudio::Api api : interfaces()) {
        if (_waiting) break; // a JACK server that turned us away is asked again
        const Device* chosen = nullptr;
        for (const Device& d : all) {
            if (d.api != int(api) || d.outputs < 2) continue;
            // The first stereo device stands until a default one turns up, and a default is not
            // replaced: of plain A, default B and default C, B is chosen.
            if (!chosen || (d.isDefault && !chosen->isDefault)) chosen = &d;
        }
        if (!chosen) continue;
        std::optional<std::string> why = start(*chosen, request);
        if (!why) return std::nullopt;
        reasons += (reasons.empty() ? "" : " ") + *why;
    }
    // A server that turned the device probe away is waited for as well.
    if (!_waiting && jack && !_jack && JackSession::refuses()) {
        // The refused probe listed no JACK device, so `start` never ran for one. This entry gives
        // `poll` the name and rate it needs for its retries.
        _device = Device{int(RtAudio::UNIX_JACK), "JACK", 0, "system", 2, {}, 0, true};
        _askedRate = request.rate;
        _waiting = true;
        _ticks = 0;
        reasons = "The JACK server turns clients away.";
    }
    if (_waiting)
        return Notice{Said::audioRefused, reasons + " It is asked for again every second."};
    if (reasons.empty())
        return Notice{Said::noAudioOutput, "No audio output device was found; playing nothing."};
    return Notice{Said::audioFailed, reasons + " Playing nothing."};
}

std::optional<std::string> Output::start(const Device& device, const Request& request) {
    const std::string named = device.interface + " device \"" + device.name + "\"";
    if (device.outputs < 2) return "The " + named + " has no stereo output.";
    if (device.api == int(RtAudio::UNIX_JACK)) {
        // The library's own way of stopping a JACK stream is not safe to use.
        _device = device;
        _askedRate = request.rate;
        // Device and rate are stored before the attempt so that `poll` can repeat it. Only a
        // refusal sets `_waiting`; a rate mismatch, for example, is reported and not retried.
        if (auto why = _session.open(device.name, request.rate)) {
            // A server that runs but turns the client away is busy: asked again.
            _waiting = *why == JackSession::kRefused;
            _ticks = 0;
            return "The " + named + " could not be opened: " + *why + ".";
        }
        _rate = _session.rate();
        _played = true;
        return std::nullopt;
    }
    const unsigned rate = request.rate.value_or(ownRate(device));
    unsigned block = request.block.value_or(kDefaultBlock); // JACK answers with its own
    try {
        // Held locally until the stream has started: an exception on the way destroys it and
        // leaves `_audio` null, so `running` doesn't report a half-opened stream.
        auto audio = std::make_unique<RtAudio>(RtAudio::Api(device.api));
        audio->showWarnings(false);
        RtAudio::StreamParameters out;
        out.deviceId = device.id;
        out.nChannels = 2;
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
        options.streamName = kAudioClient;
        {
            // Without this, a message left by an earlier stream would make `poll` close the new
            // one.
            std::lock_guard<std::mutex> held(failureLock);
            failure.reset();
        }
        audio->openStream(&out, nullptr, RTAUDIO_FLOAT32, rate, &block, &Player::callback, &_player,
                          &options, streamFailed);
        const unsigned actual = audio->getStreamSampleRate();
        // The player steps through the 48 kHz loop at the device's rate; it is
        // set while no block runs.
        _player.engine().sampleRate = actual ? actual : rate;
        audio->startStream();
        _audio = std::move(audio);
        _played = true;
        _device = device;
        _rate = actual ? actual : rate;
        // `openStream` took `block` by address and may have changed it, so this is the size in
        // use, not necessarily the one requested.
        _block = block;
        return std::nullopt;
    } catch (const std::exception& e) {
        std::string why = e.what();
        // The library's text may end in its own full stop or line break; "No device.\n" becomes
        // "No device" before the sentence is finished below.
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ' || why.back() == '.'))
            why.pop_back();
        return "The " + named + " could not be opened: " + why + ".";
    }
}

std::optional<Notice> Output::poll() {
    if (_audio) {
        std::optional<std::string> why;
        {
            std::lock_guard<std::mutex> held(failureLock);
            // Taking the text out makes each failure reported once. The lock ends before `close`,
            // since `streamFailed` needs it if stopping the stream raises another report.
            why = std::exchange(failure, std::nullopt);
        }
        if (why) {
            close();
            while (!why->empty() && (why->back() == '\n' || why->back() == '.'))
                why->pop_back();
            return Notice{Said::audioStopped, "The " + _device.interface + " device \"" +
                                                  _device.name + "\" stopped: " + *why +
                                                  "; playing nothing."};
        }
    }
    if (_session.open() && _session.lost()) {
        // Closing the session also clears its lost flag, so this branch runs once per loss.
        // `Output::close` would not do here, as it ends the waiting.
        _session.close();
        _waiting = true;
        _ticks = 0;
        return Notice{Said::audioLost, "The JACK server went away; the " + _device.interface +
                                           " device \"" + _device.name +
                                           "\" is asked for again every second."};
    }
    // With `kRetryTicks` at 4, three calls return here and the fourth tries the server. The
    // notices promise a retry every second, which holds when the timer fires every 250 ms.
    if (!_waiting || ++_ticks < kRetryTicks) return std::nullopt;
    _ticks = 0;
    // A returned text means failure: `_waiting` stays set and the count starts again from zero.
    if (_session.open(_device.name, _askedRate)) return std::nullopt;
    _waiting = false;
    _rate = _session.rate();
    // `_played` stays true once set, so "opened late" is said only if no stream has run before;
    // later returns say "back".
    if (!std::exchange(_played, true))
        return Notice{Said::audioStarted, "The audio output opened late: " + description() + "."};
    return Notice{Said::audioBack, "The JACK server is back: " + description() + "."};
}

// Also gives up waiting for a JACK server. `_device` is kept, which lets `poll` name the device
// after closing it. The stream object is released even if stopping it throws.
void Output::close() {
    _session.close();
    _waiting = false;
    if (!_audio) return;
    try {
        if (_audio->isStreamRunning()) _audio->stopStream();
        if (_audio->isStreamOpen()) _audio->closeStream();
    } catch (const std::exception&) {
    }
    _audio.reset();
}

std::string Output::description() const {
    if (!running()) return "no audio output";
    // A JACK server can change its block size while running, so the session is asked for the
    // current value; `_block` belongs to RtAudio streams.
    const unsigned block = _session.open() ? _session.block() : _block;
    std::string out = _device.interface + " device \"" + _device.name + "\", " +
                      std::to_string(_rate) + " Hz, " + std::to_string(block) + " frames a block";
    if (_session.open()) out += ", from " + _session.outputPorts();
    return out;
}

} // namespace tesk
