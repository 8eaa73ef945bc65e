#include "tools/options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "audiofile/load.hpp"
#include "audiofile/location.hpp"
#include "audiofile/reading.hpp"
#include "engine/demo.hpp"

namespace tesk {
namespace {

double unitValue(std::string_view flag, std::string_view text) {
    auto v = number(text);
    if (!v || *v < 0 || *v > 1)
        refuse(std::string(flag) + " must be a number from 0 to 1, not " + quote(text));
    return *v;
}

std::string folded(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != ' ' && c != '-' && c != '_') out += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

int dialIndex(std::string_view name) {
    for (int i = 0; i < tl::kDials; ++i)
        if (folded(name) == folded(tl::dialNames[i])) return i;
    return -1;
}

std::string dialList() {
    std::string list;
    for (int i = 0; i < tl::kDials; ++i)
        list += (i ? ", " : "") + std::string(tl::dialNames[i]);
    return list;
}

// What is wrong with a source the import calls unreadable.
std::string unreadable(const std::string& arg) {
    const std::optional<std::string> path = tl::localPath(location(arg));
    if (!path) return "not a local file (give a path or a file:// URI)";
    struct stat st;
    if (::stat(path->c_str(), &st) != 0)
        return errno == ENOENT ? "no such file"
                               : std::string("cannot be read (") + std::strerror(errno) + ")";
    if (S_ISDIR(st.st_mode)) return "a folder, not an audio file";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size == 0) return "an empty file";
    const int fd = tl::openRegular(*path);
    if (fd < 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    tl::fileClose(fd);
    return "not a WAV, AIFF, FLAC or Ogg file";
}

} // namespace

void refuse(const std::string& message, int status) {
    throw Refusal(message, status);
}

std::optional<double> number(std::string_view text) {
    double v = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (failure != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<uint32_t> whole(std::string_view text) {
    uint32_t v = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (failure != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return parts;
        start = comma + 1;
    }
}

template <class T> std::string shortestOf(T v) {
    char text[64];
    auto [end, failure] = std::to_chars(text, text + sizeof text, v);
    return failure == std::errc() ? std::string(text, end) : "0";
}

std::string shortest(double v) {
    return shortestOf(v);
}

std::string shortest(float v) {
    return shortestOf(v);
}

std::string quote(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::string location(const std::string& arg) {
    if (arg.rfind("file:", 0) == 0 || arg.rfind('/', 0) == 0) return arg;
    return "./" + arg;
}

Options parse(const std::vector<std::string>& args, bool withOutput) {
    Options o;
    bool mixGiven = false, levelGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i], value;
        size_t eq = flag.find('=');
        bool inline_ = flag.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_) {
            value = flag.substr(eq + 1);
            flag.resize(eq);
        }
        static const char* const known[] = {
            "--style", "--bars",   "--tempo", "--seed",  "--dials", "--dial",   "--bar-seeds",
            "--order", "--source", "--mix",   "--level", "-o",      "--preset", "--save-preset"};
        bool isKnown = false;
        for (const char* k : known)
            isKnown = isKnown || flag == k;
        if ((flag == "-o" || flag == "--save-preset") && !withOutput) isKnown = false;
        if (!isKnown) refuse("unknown option " + quote(flag) + " (see tesk --help)");
        if (!inline_) {
            if (i + 1 >= args.size()) refuse(flag + " needs a value (see tesk --help)");
            value = args[++i];
        }

        if (flag == "--style") {
            o.style.reset();
            for (int m = 0; m < 4; ++m)
                if (folded(value) == folded(tl::modes[m])) o.style = m;
            if (!o.style)
                refuse("--style must be Atmospheric, Rhythmic, Glitch or Drone, not " +
                       quote(value));
        } else if (flag == "--bars") {
            auto v = whole(value);
            if (!v || (*v != 1 && *v != 2 && *v != 4 && *v != 8 && *v != 16))
                refuse("--bars must be 1, 2, 4, 8 or 16, not " + quote(value));
            o.bars = *v;
        } else if (flag == "--tempo") {
            auto v = number(value);
            if (!v || *v < 40 || *v > 300)
                refuse("--tempo must be a number from 40 to 300 BPM, not " + quote(value));
            o.tempo = *v;
        } else if (flag == "--seed") {
            auto v = whole(value);
            if (!v || *v < 1 || *v > tl::kMaxSeed)
                refuse("--seed must be a whole number from 1 to 999999, not " + quote(value));
            o.seed = *v;
        } else if (flag == "--dials") {
            o.dials = value;
        } else if (flag == "--dial") {
            o.dial.push_back(value);
        } else if (flag == "--bar-seeds") {
            o.barSeeds = value;
        } else if (flag == "--order") {
            o.order = value;
        } else if (flag == "--source") {
            o.source = value;
        } else if (flag == "--mix") {
            o.mix = unitValue(flag, value);
            mixGiven = true;
        } else if (flag == "--level") {
            o.level = unitValue(flag, value);
            levelGiven = true;
        } else if (flag == "--preset") {
            o.preset = tl::findPreset(value);
            if (!o.preset)
                refuse("--preset must name a factory preset (see tesk presets), not " +
                       quote(value));
        } else if (flag == "--save-preset") {
            if (value.empty()) refuse("--save-preset needs a file name");
            o.savePreset = value;
        } else {
            if (value.empty()) refuse("-o needs a file name");
            o.out = value;
        }
    }
    if (o.preset && !mixGiven) o.mix = o.preset->mix;
    if (o.preset && !levelGiven) o.level = o.preset->level;
    return o;
}

tl::Patch patchOf(const Options& o) {
    tl::Patch patch = o.preset ? o.preset->patch : tl::Patch{};
    if (o.style) patch.style(*o.style);
    if (o.bars) patch.bars = *o.bars;
    if (o.tempo) patch.tempo = *o.tempo;
    if (o.seed) patch.seed = *o.seed;

    if (o.dials) {
        auto parts = split(*o.dials);
        bool ok = parts.size() == size_t(tl::kDials);
        for (size_t i = 0; ok && i < parts.size(); ++i) {
            auto v = number(parts[i]);
            ok = v && *v >= 0 && *v <= 1;
            if (ok) patch.dials[i] = float(*v);
        }
        if (!ok)
            refuse("--dials needs 12 comma-separated numbers from 0 to 1, not " + quote(*o.dials));
    }
    for (const std::string& d : o.dial) {
        size_t eq = d.find('=');
        int index = eq == std::string::npos ? -1 : dialIndex(std::string_view(d).substr(0, eq));
        if (index < 0)
            refuse("--dial needs NAME=V with NAME one of " + dialList() + ", not " + quote(d));
        patch.dials[index] = float(unitValue("--dial " + d.substr(0, eq), d.substr(eq + 1)));
    }

    if (o.barSeeds) {
        auto parts = split(*o.barSeeds);
        if (parts.size() > patch.bars)
            refuse("--bar-seeds gives " + std::to_string(parts.size()) + " seeds for " +
                   std::to_string(patch.bars) + (patch.bars == 1 ? " bar" : " bars") +
                   ": at most one a bar, not " + quote(*o.barSeeds));
        bool ok = true;
        for (size_t i = 0; ok && i < parts.size(); ++i) {
            auto v = whole(parts[i]);
            ok = v && *v <= tl::kMaxSeed;
            if (ok) patch.barSeeds[i] = *v;
        }
        if (!ok)
            refuse("--bar-seeds needs comma-separated whole numbers from 0 to 999999, not " +
                   quote(*o.barSeeds));
    }

    if (o.order) {
        auto parts = split(*o.order);
        const uint32_t n = patch.bars;
        bool ok = parts.size() == n;
        uint32_t seen = 0;
        for (size_t i = 0; ok && i < parts.size(); ++i) {
            auto v = whole(parts[i]);
            ok = v && *v < n && !(seen & (1u << *v));
            if (ok) {
                seen |= 1u << *v;
                patch.storedOrder[i] = uint8_t(*v);
            }
        }
        if (!ok)
            refuse("--order needs " + std::to_string(n) +
                   " comma-separated bar indices from 0 to " + std::to_string(n - 1) +
                   ", each once (one per bar), not " + quote(*o.order));
        patch.storedCount = n;
    }
    if (!patch.valid()) refuse("these settings do not form a valid patch (see tesk --help)");
    return patch;
}

tl::SourceRef sourceOf(const std::string& arg) {
    if (arg == "demo") return tl::demo();
    std::string message;
    tl::SourceRef source = tl::loadURL(location(arg), &message);
    if (!source)
        refuse(quote(arg) + ": " +
                   (message == tl::loadMessages().front() ? unreadable(arg) : message),
               kFailure);
    return source;
}

} // namespace tesk
