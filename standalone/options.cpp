#include "standalone/options.hpp"

#include <charconv>
#include <cmath>

namespace tesk {

const char* const kStandaloneHelp = R"(tesk-standalone - MIRL TESK 1.0 in a window of its own

Usage: tesk-standalone [options]

  --list-devices    list the audio output devices, interface by interface, and exit
  --device NAME     play through the device of that name (as listed); by default the
                    default device of JACK (PipeWire serves it too), else of ALSA,
                    else of any other interface
  --rate HZ         the device's rate, 8000 to 384000 (default: the device's own; a
                    JACK server keeps its own rate)
  --block N         frames a block, 16 to 8192 (default: the device's own; 256 where
                    it has none; a JACK server keeps its own size)
  --state FILE      keep the state in FILE instead of
                    $XDG_STATE_HOME/mirl-tesk/last.xtl (~/.local/state/mirl-tesk/last.xtl)
  --scale S         pixels a point, 0.5 to 4 (default: GDK_SCALE, else Xft.dpi / 96)
  --preset NAME     start from a factory preset (its name or key, as tesk presets
                    lists them), over the sample the saved state has
  --help            this text
  --version         the program's version

MIDI: notes from the ports the ALSA sequencer shows at start, and from any source
connected to "MIRL TESK 1.0 MIDI:MIDI In" (JACK or ALSA), hold the loop while held.
The whole state is saved after each change and on exit, and comes back at the next
start. A damaged state file is set aside as FILE.damaged (or FILE.N.damaged); one
that cannot be read, or is no regular file, is left alone and this run saves nothing.
One program at a time writes a state (it locks FILE.lock); a second one on the same
state saves nothing.
)";

namespace {

template <class T> std::optional<T> parsed(const std::string& text) {
    T value{};
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> attached;
        if (const size_t eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
            attached = flag.substr(eq + 1);
            flag.resize(eq);
        }
        auto value = [&]() -> std::optional<std::string> {
            if (attached) return attached;
            if (i + 1 < args.size()) return args[++i];
            error = flag + " needs a value";
            return std::nullopt;
        };
        auto bad = [&](const std::string& v, const char* range) {
            error = flag + " " + v + ": " + range;
            return std::nullopt;
        };
        if ((flag == "--help" || flag == "-h") && !attached) {
            o.help = true;
        } else if (flag == "--version" && !attached) {
            o.version = true;
        } else if (flag == "--list-devices" && !attached) {
            o.list = true;
        } else if (flag == "--device") {
            auto v = value();
            if (!v) return std::nullopt;
            if (v->empty()) return bad(*v, "a device name as --list-devices shows it");
            o.audio.device = *v;
        } else if (flag == "--rate") {
            auto v = value();
            if (!v) return std::nullopt;
            auto n = parsed<unsigned>(*v);
            if (!n || *n < 8000 || *n > 384000)
                return bad(*v, "a whole number of Hz, 8000 to 384000");
            o.audio.rate = *n;
        } else if (flag == "--block") {
            auto v = value();
            if (!v) return std::nullopt;
            auto n = parsed<unsigned>(*v);
            if (!n || *n < 16 || *n > 8192) return bad(*v, "a whole number of frames, 16 to 8192");
            o.audio.block = *n;
        } else if (flag == "--state") {
            auto v = value();
            if (!v) return std::nullopt;
            if (v->empty() || v->back() == '/') return bad(*v, "a file name");
            o.state = *v;
        } else if (flag == "--preset") {
            auto v = value();
            if (!v) return std::nullopt;
            o.preset = tl::findPreset(*v);
            if (!o.preset) return bad(*v, "the name of a factory preset (see tesk presets)");
        } else if (flag == "--scale") {
            auto v = value();
            if (!v) return std::nullopt;
            auto s = parsed<double>(*v);
            if (!s || !std::isfinite(*s) || *s < 0.5 || *s > 4) return bad(*v, "0.5 to 4");
            o.scale = *s;
        } else {
            error = "unknown option " + args[i];
            return std::nullopt;
        }
    }
    return o;
}

} // namespace tesk
