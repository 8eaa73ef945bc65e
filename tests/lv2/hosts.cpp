// Third-party LV2 hosts against the built bundle: lv2info reads it without a
// warning; jalv runs it in a JACK server of the test's own, playing notes the
// test sends and taking control values from its console; Ardour, headless
// through its Lua session tool, adds it to a MIDI track, plays a note, saves,
// reopens and finds the same state and sound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/bank.hpp"
#include "instrument/params.hpp"
#include "instrument/preset_files.hpp"
#include "standalone/jack.hpp"
#include "support/xserver.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

constexpr float kHeard = 1e-3f;

xtest::Server& display = xtest::server();

// The bundle's folder and the standard's own bundles the tools need, in a
// folder of symbolic links, so no other installed plug-in is read.
std::string lv2Path() {
    static const std::string path = [] {
        const fs::path dir =
            fs::temp_directory_path() / ("tesk-lv2-path-" + std::to_string(getpid()));
        fs::create_directories(dir);
        for (const char* spec : {"core", "atom", "midi", "time", "urid", "state", "options", "ui",
                                 "instance-access", "parameters", "port-props", "units"}) {
            const fs::path from = fs::path("/usr/lib/lv2") / (std::string(spec) + ".lv2");
            std::error_code ignored;
            if (fs::exists(from))
                fs::create_directory_symlink(from, dir / from.filename(), ignored);
        }
        return fs::path(TESK_LV2_BUNDLE).parent_path().string() + ":" + dir.string();
    }();
    return path;
}

std::string slurp(const std::string& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(Lv2info, ReadsTheBundleWithoutAWarning) {
    const std::string out = "lv2info.out", err = "lv2info.err";
    const std::string command =
        "LV2_PATH='" + lv2Path() + "' lv2info urn:mirl:tesk:1.0 >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 127) << "lv2info is not installed (scripts/setup.sh --tests)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(err), "");
    const std::string text = slurp(out);
    for (const char* expected :
         {"Name:              MIRL TESK 1.0", "Class:             Instrument Plugin",
          "Has latency:       no", "http://lv2plug.in/ns/extensions/ui#X11UI",
          "http://lv2plug.in/ns/ext/state#interface", "Symbol:      events",
          "Symbol:      out_left", "Symbol:      out_right", "Name:        Dry/Wet",
          "Name:        Output", "Minimum:     -120.000000", "Default:     -4.316216",
          "Name:        Host Play", "http://lv2plug.in/ns/lv2core#enabled", "Symbol:      notify"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    for (const tl::Preset& p : tl::bank())
        EXPECT_NE(text.find("\t         " + std::string(p.name) + "\n"), std::string::npos)
            << p.name;

    // The units, in the description lv2info writes (it appends to the file).
    std::remove("lv2info.ttl");
    ASSERT_EQ(std::system(("LV2_PATH='" + lv2Path() +
                           "' lv2info -p lv2info.ttl urn:mirl:tesk:1.0 >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string ttl = slurp("lv2info.ttl");
    for (const char* unit : {"pc", "db"}) {
        const std::string said = "<http://lv2plug.in/ns/extensions/units#unit> "
                                 "<http://lv2plug.in/ns/extensions/units#" +
                                 std::string(unit) + ">";
        EXPECT_NE(ttl.find(said), std::string::npos) << said;
    }
}

class Jalv : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = server.start("jackd.log");
        ASSERT_EQ(why, "");
    }
    void TearDown() override {
        if (console) fclose(console);
        console = nullptr;
        // jalv leaves the server cleanly on SIGTERM; a killed client keeps the
        // server from stopping for a long while.
        if (pid > 0) kill(pid, SIGTERM);
        if (pid > 0 && finish() == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        server.stop();
    }

    // jalv with its console on a pipe of ours and its output in jalv.log.
    bool start(const char* program = "jalv") {
        const std::string probe = std::string("command -v ") + program + " >/dev/null";
        if (std::system(probe.c_str()) != 0) {
            ADD_FAILURE() << program
                          << " is not installed (scripts/setup.sh --tests installs jalv)";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) return false;
        setenv("LV2_PATH", lv2Path().c_str(), 1);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[0], 0);
            close(fds[1]);
            const int log = open("jalv.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            execlp(program, program, "-n", "tesk-jalv", "-x", "-c", "level=-6", "urn:mirl:tesk:1.0",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        console = fdopen(fds[1], "w");
        return pid > 0 && console;
    }
    void say(const char* line) {
        fputs(line, console);
        fputc('\n', console);
        fflush(console);
    }
    // The exit status once the console is closed; -1 when it does not end in time.
    int finish() {
        if (console) fclose(console);
        console = nullptr;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    jtest::Server server;
    pid_t pid = 0;
    FILE* console = nullptr;
};

TEST_F(Jalv, RunsTheInstrumentInJackAndPlaysTheNotesItGets) {
    jtest::Peer peer;
    ASSERT_EQ(peer.open(), "");
    ASSERT_TRUE(start());
    ASSERT_TRUE(testing_support::eventually([&] { return peer.exists("tesk-jalv:out_right"); }))
        << slurp("jalv.log");
    ASSERT_TRUE(peer.exists("meter:notes"));
    ASSERT_TRUE(peer.exists("tesk-jalv:events"));
    // jalv registers its ports before it activates: they take connections
    // only from then on.
    auto connect = [&](const char* from, const char* to) {
        return testing_support::eventually([&] { return peer.connect(from, to); });
    };
    ASSERT_TRUE(connect("meter:notes", "tesk-jalv:events"));
    ASSERT_TRUE(connect("tesk-jalv:out_left", "meter:left"));
    ASSERT_TRUE(connect("tesk-jalv:out_right", "meter:right"));

    EXPECT_EQ(peer.peak(0.3), 0.0f) << "silent until a note";
    // The first loop may still be rendering: a note until it sounds.
    EXPECT_TRUE(testing_support::eventually([&] {
        peer.note(64, 127);
        const bool heard = peer.peak(0.2) > kHeard;
        peer.note(64, 0);
        return heard;
    }));
    // Silent once the release has faded out (the note-off sent again: an
    // overloaded server skips late clients' blocks, and the notes in them).
    EXPECT_TRUE(testing_support::eventually([&] {
        peer.note(64, 0);
        return peer.peak(0.3) == 0.0f;
    })) << "silent after the note off";

    say("mix = 50");
    say("controls");
    EXPECT_EQ(finish(), 0);
    const std::string log = slurp("jalv.log");
    EXPECT_NE(log.find("mix = 50.000000"), std::string::npos) << log;
    EXPECT_NE(log.find("level = -6.000000"), std::string::npos) << log;
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
}

// jalv lists the factory bank and loads a preset by its URI (its console's
// "preset" command; Debian 12's jalv has no option for it), port values with it.
TEST_F(Jalv, ListsAndLoadsTheFactoryPresets) {
    const tl::Preset& p = *tl::findPreset("Glass Choir");
    ASSERT_TRUE(start());
    say("presets");
    say(("preset " + tli::lv2PresetURI(p)).c_str());
    say("controls");
    EXPECT_EQ(finish(), 0);
    const std::string log = slurp("jalv.log");
    for (const tl::Preset& each : tl::bank())
        EXPECT_NE(log.find(tli::lv2PresetURI(each)), std::string::npos) << each.name;
    char mix[64], level[64];
    std::snprintf(mix, sizeof mix, "mix = %f", tli::plain(tli::kMix, p.mix));
    std::snprintf(level, sizeof level, "level = %f", float(tli::plain(tli::kLevel, p.level)));
    EXPECT_NE(log.find(mix), std::string::npos) << log;
    EXPECT_NE(log.find(level), std::string::npos) << log;
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
}

// A window of `width` x `height` under `w`, or 0.
Window find(Display* d, Window w, int width, int height) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) && a.width == width && a.height == height &&
        a.map_state == IsViewable) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        // The innermost one: the UI's own window inside the host's frames.
        if (XQueryTree(d, w, &root, &parent, &children, &n) && n == 0) return w;
        if (children) XFree(children);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i)
        found = find(d, children[i], width, height);
    if (children) XFree(children);
    return found;
}

TEST_F(Jalv, ShowsThePanelInItsGtkWindow) {
    ASSERT_TRUE(display.error.empty()) << display.error;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(start("jalv.gtk3"));
    // GYRATE's fill at its place in the panel, once the panel has drawn.
    uint32_t pixel = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pixel != 0xD1F879 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (const Window w = find(d, DefaultRootWindow(d), 940, 672)) {
            if (XImage* image = XGetImage(d, w, 835, 630, 1, 1, AllPlanes, ZPixmap)) {
                pixel = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
                XDestroyImage(image);
            }
        }
    }
    EXPECT_EQ(pixel, 0xD1F879u) << slurp("jalv.log");
    XCloseDisplay(d);
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0) << slurp("jalv.log");
}

// Ardour's Lua session tool on `script`, with a home folder of its own; its
// exit status, the output in `log`. The scripts use Ardour's own dummy audio
// backend: through JACK, a loaded machine sometimes saw the server drop
// Ardour's connection on a port-name request, which halted the session.
int ardour(const std::string& script, const std::string& home, const std::string& log,
           const std::string& vst3Path = "") {
    const std::string command = "HOME='" + home + "' LV2_PATH='" + lv2Path() + "' VST3_PATH='" +
                                vst3Path + "' timeout 300 ardour7-lua '" + script + "' >'" + log +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The state property's text in an LV2 state file; empty when there is none.
std::string chunkIn(const std::string& file) {
    const std::string text = slurp(file);
    const std::string key = "<urn:mirl:tesk:1.0:state> \"\"\"";
    const size_t from = text.find(key);
    if (from == std::string::npos) return {};
    const size_t end = text.find("\"\"\"", from + key.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(from + key.size(), end - from - key.size());
}

// Lua that plays note 64 on the plug-in until the track's meter shows it,
// then prints its peak in dB.
const char* kPlay = R"(
local parser = ARDOUR.RawMidiParser()
function send(a, b, c)
  for _, x in ipairs({a, b, c}) do
    if parser:process_byte(x) then
      insert:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
    end
  end
end
local heard = -200
for i = 1, 100 do
  send(0x90, 64, 127)
  ARDOUR.LuaAPI.usleep(200000)
  heard = track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
  send(0x80, 64, 0)
  if heard > -60 then break end
end
print("heard", heard)
)";

// Lua that makes a session at `session` with one MIDI track holding the
// plug-in `id` (of `type`, an ARDOUR.PluginType), prints each of its presets'
// `fields` after 'preset' and loads the one labelled `label`.
std::string presetScript(const fs::path& session, const std::string& id, const std::string& type,
                         const std::string& fields, const std::string& label) {
    std::ostringstream script;
    script << "AudioEngine:set_backend('None (Dummy)', '', '')\n"
           << "local s = create_session('" << session.string() << "', 'session', 48000)\n"
           << "assert(s, 'no session')\n"
           << "local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType('midi'), 1),"
              " ARDOUR.ChanCount(ARDOUR.DataType('audio'), 2), true, ARDOUR.PluginInfo(), nil,"
              " nil, 1, 'tesk', ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,"
              " true, false)\n"
           << "local p = ARDOUR.LuaAPI.new_plugin(s, '" << id << "', ARDOUR.PluginType." << type
           << ", '')\n"
           << "assert(not p:isnil(), 'no plug-in')\n"
           << "assert(tracks:front():add_processor_by_index(p, 0, nil, true) == 0, 'not added')\n"
           << "local plugin = p:to_plugininsert():plugin(0)\n"
           << "for pr in plugin:get_info():get_presets(false):iter() do\n"
           << "  print('preset', " << fields << ")\n"
           << "end\n"
           << "print('loaded', plugin:load_preset(plugin:preset_by_label('" << label << "')))\n";
    return script.str();
}

// No JACK server: Ardour plays through its own dummy backend.
class Ardour : public ::testing::Test {};

TEST_F(Ardour, AddsPlaysSavesAndReopensTheInstrument) {
    const fs::path dir = fs::absolute("ardour");
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    const std::string session = (dir / "session").string();
    {
        std::ofstream create(dir / "create.lua");
        create << "AudioEngine:set_backend('None (Dummy)', '', '')\n"
               << "local s = create_session('" << session << "', 'session', 48000)\n"
               << "assert(s, 'no session')\n"
               // The session at the default patch's tempo, which the plug-in
               // follows: the saved state then does not depend on when it did.
               << "local tm = Temporal.TempoMap.write_copy()\n"
               << "tm:set_tempo(Temporal.Tempo(122, 122, 4), Temporal.timepos_t(0))\n"
               << "Temporal.TempoMap.update(tm)\n"
               << "local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType('midi'), 1),"
                  " ARDOUR.ChanCount(ARDOUR.DataType('audio'), 2), true, ARDOUR.PluginInfo(), nil,"
                  " nil, 1, 'tesk', ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,"
                  " true, false)\n"
               << "track = tracks:front()\n"
               << "local p = ARDOUR.LuaAPI.new_plugin(s, 'urn:mirl:tesk:1.0', "
                  "ARDOUR.PluginType.LV2, '')\n"
               << "assert(not p:isnil(), 'no plug-in')\n"
               << "assert(track:add_processor_by_index(p, 0, nil, true) == 0, 'not added')\n"
               << "insert = p:to_plugininsert()\n"
               << "print('name', insert:plugin(0):name())\n"
               << "ARDOUR.LuaAPI.set_processor_param(p, 0, 50)\n"
               << kPlay << "s:save_state('', false, false, false, false, false)\n"
               << "close_session()\n";
        std::ofstream reopen(dir / "reopen.lua");
        reopen << "AudioEngine:set_backend('None (Dummy)', '', '')\n"
               << "local s = load_session('" << session << "', 'session')\n"
               << "assert(s, 'not reopened')\n"
               << "track = s:route_by_name('tesk'):to_track()\n"
               << "local p = track:nth_plugin(0)\n"
               << "assert(not p:isnil(), 'no plug-in')\n"
               << "insert = p:to_plugininsert()\n"
               << "print('mix', ARDOUR.LuaAPI.get_processor_param(p, 0, true))\n"
               << kPlay << "local preset = insert:plugin(0):save_preset('reopened')\n"
               << "print('preset', preset.uri)\n"
               << "close_session()\n";
    }
    const std::string home = (dir / "home").string();
    const int created = ardour((dir / "create.lua").string(), home, "ardour-create.log");
    ASSERT_NE(created, 127)
        << "ardour7-lua is not installed (scripts/setup.sh --tests installs ardour)";
    const std::string first = slurp("ardour-create.log");
    ASSERT_EQ(created, 0) << first;
    EXPECT_NE(first.find("name MIRL TESK 1.0"), std::string::npos) << first;
    auto heard = [](const std::string& log) {
        const size_t at = log.find("heard ");
        return at == std::string::npos ? -200.0 : std::atof(log.c_str() + at + 6);
    };
    EXPECT_GT(heard(first), -60.0) << first;
    EXPECT_EQ(first.find("HALTED"), std::string::npos) << first;

    // The session's saved state of the plug-in.
    std::string saved;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "session" / "plugins"))
        if (entry.path().filename() == "state.ttl") saved = chunkIn(entry.path().string());
    ASSERT_GT(saved.size(), 1000u);

    ASSERT_EQ(ardour((dir / "reopen.lua").string(), home, "ardour-reopen.log"), 0)
        << slurp("ardour-reopen.log");
    const std::string second = slurp("ardour-reopen.log");
    EXPECT_NE(second.find("mix 50.0"), std::string::npos) << second;
    EXPECT_GT(heard(second), -60.0) << second;
    EXPECT_EQ(second.find("HALTED"), std::string::npos) << second;
    const fs::path preset = dir / "home" / ".lv2" / "MIRL_TESK_1.0_reopened.lv2" / "reopened.ttl";
    EXPECT_EQ(chunkIn(preset.string()), saved) << "the reopened instrument's state";
}

// Ardour's headless session tool lists the factory bank in the plug-in's
// presets and loads one: the session then saves the preset's patch.
TEST_F(Ardour, ListsAndLoadsTheFactoryPresets) {
    const fs::path dir = fs::absolute("ardour-presets");
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    const tl::Preset& chosen = *tl::findPreset("Glass Choir");
    {
        std::ofstream script(dir / "presets.lua");
        script << presetScript(dir / "session", "urn:mirl:tesk:1.0", "LV2", "pr.uri, pr.label",
                               chosen.name)
               << "s:save_state('', false, false, false, false, false)\n"
               << "close_session()\n";
    }
    const int status =
        ardour((dir / "presets.lua").string(), (dir / "home").string(), "ardour-presets.log");
    ASSERT_NE(status, 127)
        << "ardour7-lua is not installed (scripts/setup.sh --tests installs ardour)";
    const std::string log = slurp("ardour-presets.log");
    ASSERT_EQ(status, 0) << log;
    for (const tl::Preset& p : tl::bank())
        EXPECT_NE(log.find("preset " + tli::lv2PresetURI(p) + " " + p.name + "\n"),
                  std::string::npos)
            << p.name;
    EXPECT_NE(log.find("loaded true"), std::string::npos) << log;

    // The saved state begins with the preset's style, and has its seed.
    std::string saved;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "session" / "plugins"))
        if (entry.path().filename() == "state.ttl") saved = chunkIn(entry.path().string());
    std::erase_if(saved, [](char c) { return c == '\n' || c == ' '; });
    const std::vector<uint8_t> preset = tli::presetStream(chosen.patch, chosen.mix, chosen.level);
    ASSERT_GT(saved.size(), 1000u);
    EXPECT_EQ(saved.substr(0, 16), tli::base64({preset.begin(), preset.begin() + 12}));
    EXPECT_EQ(saved.substr(32, 8), tli::base64({preset.begin() + 24, preset.begin() + 30}));
}

// The same for the VST 3 face: Ardour lists the factory files and loads the
// program of that name through the program parameter, which must not call
// back into the host (Ardour hung there).
TEST_F(Ardour, ListsAndLoadsTheVst3Programs) {
#ifndef TESK_BUNDLE_DIR
    GTEST_SKIP() << "this build has no VST 3 bundle";
#else
    const fs::path dir = fs::absolute("ardour-vst3");
    const fs::path bundle = TESK_BUNDLE_DIR;
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    // Ardour knows VST 3 modules from its scanner's cache.
    const std::string scan = "LD_LIBRARY_PATH=/usr/lib/ardour7 HOME='" + (dir / "home").string() +
                             "' timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f -q '" +
                             bundle.string() + "' >'" + (dir / "scan.log").string() + "' 2>&1";
    const int scanned = std::system(scan.c_str());
    ASSERT_TRUE(WIFEXITED(scanned) && WEXITSTATUS(scanned) == 0) << slurp(dir / "scan.log");
    // The factory .vstpreset files where ./demo.sh puts them, which Ardour lists.
    const fs::path presets = dir / "home" / ".vst3" / "presets" / "MIRL";
    fs::create_directories(presets);
    fs::copy(bundle.parent_path() / "presets" / "MIRL" / "MIRL TESK 1.0",
             presets / "MIRL TESK 1.0");
    const tl::Preset& chosen = *tl::findPreset("Glass Choir");
    {
        std::ofstream script(dir / "programs.lua");
        script << presetScript(dir / "session", "MIRL TESK 1.0", "VST3", "pr.label", chosen.name)
               << "close_session()\n";
    }
    const int status = ardour((dir / "programs.lua").string(), (dir / "home").string(),
                              "ardour-vst3.log", bundle.parent_path().string());
    ASSERT_NE(status, 127)
        << "ardour7-lua is not installed (scripts/setup.sh --tests installs ardour)";
    const std::string log = slurp("ardour-vst3.log");
    ASSERT_EQ(status, 0) << log;
    for (const tl::Preset& p : tl::bank())
        EXPECT_NE(log.find("preset " + std::string(p.name) + "\n"), std::string::npos) << p.name;
    EXPECT_NE(log.find("loaded true"), std::string::npos) << log;
#endif
}

} // namespace
