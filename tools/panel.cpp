// `tesk panel`: drives the real panel on a real engine, without a display.
#include "tools/panel.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>

#include "audiofile/folders.hpp"
#include "audiofile/paths.hpp"
#include "audiofile/replace.hpp"
#include "audiofile/write.hpp"
#ifdef _WIN32
#include "d2d/fonts.hpp"
#include "d2d/image.hpp"
#else
#include "cairo/fonts.hpp"
#include "cairo/image.hpp"
#endif
#include "engine/engine.hpp"
#include "panel/panel.hpp"
#include "tools/options.hpp"

namespace tesk {

const char* const kPanelHelp = R"(
  tesk panel [render options] [--standalone] [--events FILE|-] [--print] [--state-out FILE]
             [--png FILE [--scale S]]
      runs the panel without a display: its engine starts as the plug-in's does, the
      render options set the starting patch, source, Dry/Wet and Output, and the
      panel starts once the first loop is published. --standalone: no host (no
      control sink). --events reads one event a line ('#' starts a comment; X Y
      in panel points):
        move X Y | press X Y [shift] [double] | drag X Y [shift] | release X Y
        settle (wait for the newest loop) | tick [N] (N refresh ticks of 1/24 s, N at
        most 86400) | wait SECONDS (at most 3600) | type TEXT
        key Return|Escape|BackSpace|Delete|Left|Right|Home|End
        key Shift+Left|Shift+Right|Shift+Home|Shift+End (extend the selection)
        key Ctrl+a|Ctrl+c|Ctrl+x|Ctrl+v (select all, copy, cut, paste: a clipboard of its own)
        answer PATH (the rest of the line as it stands, '#' included) | cancel (the
        pending file dialog) | drop PATH... (a file drop; quote a path with spaces as a
        shell would: "my loop.wav" or 'my loop.wav', or write my\ loop.wav)
      --print then writes the status line, hover, cursor, prompt, patch, host values
      and every control-sink call; --state-out writes the state the plug-in would save;
      --png draws the panel as it then looks into a PNG file, at S pixels a point
      (default 1; 0.5 to 4).
)";

namespace {

constexpr auto kSettleLimit = std::chrono::seconds(120);
// One event moves the clock on by an hour at most.
constexpr uint32_t kMostTicks = 86400;
constexpr double kMostSeconds = 3600;

struct RecordingSink final : tl::ControlSink {
    std::vector<std::string> calls;
    void begin(uint32_t id) override { calls.push_back("begin " + std::to_string(id)); }
    void edit(uint32_t id, double v) override {
        char text[64];
        std::snprintf(text, sizeof text, "edit %u %.6f", unsigned(id), v);
        calls.push_back(text);
    }
    void end(uint32_t id) override { calls.push_back("end " + std::to_string(id)); }
    void dirty() override { calls.push_back("dirty"); }
};

// Always in a window; the clock moves only when the script says so.
struct ScriptPlatform final : tl::Platform {
    double clock = 0;
    tl::Cursor shape = tl::Cursor::arrow;
    std::optional<tl::Answer> pending;

    void repaint() override {}
    void repaint(const tl::Rect&) override {}
    void cursor(tl::Cursor c) override { shape = c; }
    double now() override { return clock; }
    bool inWindow() override { return true; }
    void startTimer(double) override {}
    void stopTimer() override {}
    bool openDialog(tl::Answer done) override {
        pending = std::move(done);
        return true;
    }
    bool saveDialog(const std::string&, tl::Answer done) override {
        pending = std::move(done);
        return true;
    }
    std::optional<std::string> musicFolder() override { return tl::musicFolder(); }
    std::string uniqueTag() override { return tl::uniqueTag(); }
    bool drag(const std::string&, tl::Point) override { return true; }
    // A clipboard of its own, answered at once.
    std::string clipboard;
    void copyText(const std::string& utf8) override { clipboard = utf8; }
    void pasteText(tl::Pasted done) override { done(clipboard); }
};

const char* cursorName(tl::Cursor c) {
    switch (c) {
    case tl::Cursor::arrow:
        return "arrow";
    case tl::Cursor::pointingHand:
        return "pointing-hand";
    case tl::Cursor::openHand:
        return "open-hand";
    case tl::Cursor::resizeUpDown:
        return "resize-up-down";
    case tl::Cursor::resizeLeftRight:
        return "resize-left-right";
    }
    return "arrow";
}

bool settle(const tl::Engine& engine) {
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> held(engine.lock);
            if (engine.requested.load() == engine.rendered) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct Script {
    tl::Engine& engine;
    tl::MIRLTESKPanel_100& panel;
    ScriptPlatform& platform;
    int line = 0;

    [[noreturn]] void bad(const std::string& why) {
        refuse("events line " + std::to_string(line) + ": " + why);
    }

    double coordinate(std::istringstream& in) {
        std::string word;
        if (!(in >> word)) bad("expected X Y");
        auto v = number(word);
        if (!v) bad("not a number: " + quote(word));
        return *v;
    }

    tl::Point point(std::istringstream& in) {
        double x = coordinate(in);
        return {x, coordinate(in)};
    }

    // The words after X Y, each one of `allowed`.
    std::vector<std::string> flags(std::istringstream& in,
                                   std::initializer_list<const char*> allowed) {
        std::vector<std::string> out;
        for (std::string word; in >> word;) {
            bool known = false;
            for (const char* a : allowed)
                known = known || word == a;
            if (!known) bad("unexpected " + quote(word));
            out.push_back(word);
        }
        return out;
    }

    static bool has(const std::vector<std::string>& words, const char* w) {
        for (const auto& x : words)
            if (x == w) return true;
        return false;
    }

    // Words as a shell splits them: "..." and '...' keep spaces, a backslash
    // outside single quotes takes the next character as it is, and an
    // unquoted '#' starts a comment.
    std::vector<std::string> quoted(const std::string& text) {
        std::vector<std::string> words;
        std::string word;
        bool inWord = false;
        char quote = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quote == '\'') {
                if (c == '\'')
                    quote = 0;
                else
                    word += c;
            } else if (c == '\\' && i + 1 < text.size()) {
                word += text[++i];
                inWord = true;
            } else if (quote == '"') {
                if (c == '"')
                    quote = 0;
                else
                    word += c;
            } else if (c == '"' || c == '\'') {
                quote = c;
                inWord = true;
            } else if (c == ' ' || c == '\t') {
                if (inWord) words.push_back(word);
                word.clear();
                inWord = false;
            } else if (c == '#' && !inWord) {
                break;
            } else {
                word += c;
                inWord = true;
            }
        }
        if (quote) bad("a quote is not closed");
        if (inWord) words.push_back(word);
        return words;
    }

    void answer(std::optional<std::string> location) {
        if (!platform.pending) bad("no file dialog is open");
        tl::Answer done = std::move(*platform.pending);
        platform.pending.reset();
        done(std::move(location));
    }

    void run(const std::string& raw) {
        ++line;
        std::string text = raw;
        size_t first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos) return;
        text.erase(0, first);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        if (text.front() == '#') return;
        std::string verb = text.substr(0, text.find_first_of(" \t"));
        std::string rest = text.size() > verb.size() ? text.substr(verb.size() + 1) : "";

        // `type` and `answer` take the rest of the line as it is, '#' and all.
        if (verb == "type") {
            panel.key(tl::Key::text, rest);
            return;
        }
        if (verb == "answer") {
            if (rest.empty()) bad("answer needs a PATH");
            answer(location(rest));
            return;
        }
        if (verb == "drop") {
            std::vector<std::string> files;
            for (const std::string& word : quoted(rest))
                files.push_back(location(word));
            if (files.empty()) bad("drop needs at least one PATH");
            panel.dragEntered(files);
            panel.performDrop(files);
            return;
        }
        size_t hash = rest.find('#');
        if (hash != std::string::npos) rest.resize(hash);
        std::istringstream in(rest);

        if (verb == "move") {
            tl::Point p = point(in);
            flags(in, {});
            panel.move(p);
        } else if (verb == "press") {
            tl::Point p = point(in);
            auto words = flags(in, {"shift", "double"});
            panel.press(p, has(words, "double") ? 2 : 1, has(words, "shift"));
        } else if (verb == "drag") {
            tl::Point p = point(in);
            auto words = flags(in, {"shift"});
            panel.drag(p, has(words, "shift"));
        } else if (verb == "release") {
            tl::Point p = point(in);
            flags(in, {});
            panel.release(p);
        } else if (verb == "settle") {
            flags(in, {});
            if (!settle(engine)) refuse("the render did not finish", kFailure);
        } else if (verb == "tick") {
            std::string word;
            long n = 1;
            if (in >> word) {
                auto v = whole(word);
                if (!v || *v > kMostTicks)
                    bad("tick needs a whole number from 0 to 86400, not " + quote(word));
                n = long(*v);
            }
            flags(in, {});
            for (long i = 0; i < n; ++i) {
                platform.clock += tl::MIRLTESKPanel_100::kRefresh;
                panel.tick();
            }
        } else if (verb == "wait") {
            std::string word;
            if (!(in >> word)) bad("wait needs SECONDS");
            auto v = number(word);
            if (!v || *v < 0 || *v > kMostSeconds)
                bad("wait needs SECONDS from 0 to 3600, not " + quote(word));
            flags(in, {});
            platform.clock += *v;
        } else if (verb == "key") {
            std::string name;
            if (!(in >> name)) bad("key needs a NAME");
            flags(in, {});
            // Shift+ and Ctrl+ before a name, as xdotool writes them.
            bool shift = false, control = false;
            std::string_view rest = name;
            for (;;) {
                if (rest.starts_with("Shift+")) {
                    shift = true;
                    rest.remove_prefix(6);
                } else if (rest.starts_with("Ctrl+")) {
                    control = true;
                    rest.remove_prefix(5);
                } else {
                    break;
                }
            }
            name = rest;
            static const std::pair<const char*, tl::Key> keys[] = {
                {"Return", tl::Key::enter},        {"Escape", tl::Key::escape},
                {"BackSpace", tl::Key::backSpace}, {"Delete", tl::Key::del},
                {"Left", tl::Key::left},           {"Right", tl::Key::right},
                {"Home", tl::Key::home},           {"End", tl::Key::end}};
            static const std::pair<const char*, tl::Key> shortcuts[] = {{"a", tl::Key::selectAll},
                                                                        {"c", tl::Key::copy},
                                                                        {"x", tl::Key::cut},
                                                                        {"v", tl::Key::paste}};
            const std::span<const std::pair<const char*, tl::Key>> table =
                control ? std::span<const std::pair<const char*, tl::Key>>(shortcuts)
                        : std::span<const std::pair<const char*, tl::Key>>(keys);
            for (auto& [n, k] : table)
                if (name == n) {
                    panel.key(k, {}, shift);
                    return;
                }
            bad("unknown key " + quote(name));
        } else if (verb == "cancel") {
            flags(in, {});
            answer(std::nullopt);
        } else {
            bad("unknown event " + quote(verb));
        }
    }
};

void print(tl::Engine& engine, tl::MIRLTESKPanel_100& panel, ScriptPlatform& platform,
           const RecordingSink* sink) {
    tl::Snapshot s = engine.snapshot();
    const tl::Patch& p = s.patch;
    std::printf("status: %s\n", panel.status(s).text.c_str());
    std::printf("hover: %lld\n", static_cast<long long>(panel._hover));
    std::printf("cursor: %s\n", cursorName(platform.shape));
    std::printf("prompt: %s\n", panel._prompt.kind == tl::kTempo  ? "tempo"
                                : panel._prompt.kind == tl::kSeed ? "seed"
                                                                  : "none");
    std::string dials, seeds, order;
    char v[40];
    for (int i = 0; i < tl::kDials; ++i) {
        std::snprintf(v, sizeof v, "%s%.9g", i ? "," : "", double(p.dials[i]));
        dials += v;
    }
    for (int i = 0; i < tl::kMaxBars; ++i)
        seeds += (i ? "," : "") + std::to_string(p.barSeeds[i]);
    const tl::Patch::Order o = p.order();
    for (uint32_t i = 0; i < p.bars && i < uint32_t(tl::kMaxBars); ++i)
        order += (i ? "," : "") + std::to_string(o[i]);
    std::printf("patch: style=%s bars=%u tempo=%.2f seed=%06u follow=%d sectioned=%d dials=%s "
                "dialLocks=0x%03X barLocks=0x%04X barSeeds=%s order=%s\n",
                p.mode < 4 ? tl::modes[p.mode] : "?", unsigned(p.bars), p.tempo, unsigned(p.seed),
                p.followHost ? 1 : 0, p.sectioned ? 1 : 0, dials.c_str(), unsigned(p.dialLocks),
                unsigned(p.barLocks), seeds.c_str(), order.c_str());
    std::printf("host: mix=%.3f level=%.3f hostPlay=%d preview=%d undoable=%d ready=%d\n",
                engine.mix.load(), engine.level.load(), engine.hostPlay.load() > 0.5 ? 1 : 0,
                engine.preview.load() ? 1 : 0, s.undoable ? 1 : 0,
                tl::MIRLTESKPanel_100::ready(s) ? 1 : 0);
    if (sink)
        for (const std::string& call : sink->calls)
            std::printf("sink: %s\n", call.c_str());
}

tl::Written writeState(const tl::Engine& engine, const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!engine.save(tl::appendingTo(bytes))) return {"the state could not be made"};
    return tl::writeFile(path, bytes.data(), bytes.size());
}

} // namespace

int panel(const std::vector<std::string>& args) {
    bool standalone = false, printing = false;
    std::optional<std::string> events, stateOut, png;
    double scale = 1;
    std::vector<std::string> render;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* flag) {
            if (i + 1 >= args.size())
                refuse(std::string(flag) + " needs a value (see tesk --help)");
            return args[++i];
        };
        if (a == "--standalone")
            standalone = true;
        else if (a == "--print")
            printing = true;
        else if (a == "--events")
            events = value("--events");
        else if (a.rfind("--events=", 0) == 0)
            events = a.substr(9);
        else if (a == "--state-out")
            stateOut = value("--state-out");
        else if (a.rfind("--state-out=", 0) == 0)
            stateOut = a.substr(12);
        else if (a == "--png")
            png = value("--png");
        else if (a == "--scale" || a.rfind("--scale=", 0) == 0) {
            const std::string text = a == "--scale" ? value("--scale") : a.substr(8);
            auto v = number(text);
            if (!v || *v < 0.5 || *v > 4)
                refuse("--scale must be a number from 0.5 to 4, not " + quote(text));
            scale = *v;
        } else
            render.push_back(a);
    }
    Options o = parse(render, false);
    tl::Patch patch = patchOf(o);
    tl::SourceRef source = sourceOf(o.source);

    std::ifstream file;
    std::istream* in = nullptr;
    if (events && *events == "-") {
        in = &std::cin;
    } else if (events) {
        // A folder opens as a stream that reads nothing.
        std::error_code failure;
        if (std::filesystem::is_directory(tl::fsPath(*events), failure))
            refuse("cannot read the events file " + quote(*events) + " (A folder is there)",
                   kFailure);
        file.open(tl::fsPath(*events));
        if (!file)
            refuse("cannot read the events file " + quote(*events) + " (" + std::strerror(errno) +
                       ")",
                   kFailure);
        in = &file;
    }

    // As the plug-in starts its engine; then the starting patch as `tesk render` reads it.
    tl::Engine engine(false);
    engine.change(
        [&](tl::Patch& p, tl::SourceRef& s) {
            p = patch;
            s = source;
        },
        false);
    engine.mix.exchange(o.mix);
    engine.level.exchange(o.level);
    if (!settle(engine)) refuse("the first render did not finish", kFailure);

    RecordingSink sink;
    ScriptPlatform platform;
    tl::MIRLTESKPanel_100 view(&engine, standalone ? nullptr : &sink, platform);
    Script script{engine, view, platform};
    if (in)
        for (std::string text; std::getline(*in, text);)
            script.run(text);

    if (printing) print(engine, view, platform, standalone ? nullptr : &sink);
    if (png) {
        tl::useFonts(tl::programFonts());
        const bool drawn = tl::writePng(*png, scale, [&](tl::Canvas& canvas) {
            view.draw(canvas, {0, 0, tl::kPanelWidth, tl::kPanelHeight});
        });
        if (!drawn) refuse("could not write the picture to " + quote(*png), kFailure);
    }
    if (stateOut)
        if (const tl::Written written = writeState(engine, location(*stateOut)); !written)
            refuse("could not write the state to " + quote(*stateOut) + " (" + written.why + ")",
                   kFailure);
    std::fflush(stdout);
    return 0;
}

} // namespace tesk
