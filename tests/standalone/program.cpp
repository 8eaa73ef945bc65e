// tesk-standalone as a user runs it: a real JACK server (the dummy backend),
// a real X server, clicks through xdotool, notes through JACK MIDI, and the
// state file across runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/bank.hpp"
#include "engine/engine.hpp"
#include "jack.hpp"
#include "panel/layout.hpp"
#include "standalone/icon.hpp"
#include "support/patience.hpp"
#include "support/xserver.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOut0 = "MIRL TESK 1.0:Left";
constexpr const char* kOut1 = "MIRL TESK 1.0:Right";
constexpr const char* kMidiIn = "MIRL TESK 1.0 MIDI:MIDI In";
constexpr float kHeard = 0.01f; // a playing loop peaks far above this
constexpr double kPatience = testing_support::kPatienceSeconds;

using testing_support::eventually;

// The JACK server of this test program, after the X server.
class Jack final : public ::testing::Environment {
  public:
    void SetUp() override {
        error = server.start(fs::temp_directory_path() /
                             ("tesk-jackd-" + std::to_string(getpid()) + ".log"));
    }
    void TearDown() override { server.stop(); }
    jtest::Server server;
    std::string error;
};

Jack& jack() {
    static Jack* j = [] {
        xtest::server();
        auto* created = new Jack;
        ::testing::AddGlobalTestEnvironment(created);
        return created;
    }();
    return *j;
}
[[maybe_unused]] Jack& registered = jack();

std::vector<uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t word(const std::vector<uint8_t>& b, size_t at) {
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 |
                                    uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
                              : 0;
}

// The sample's name and frames in a state stream (the header of version 2
// holds 16 bytes of bar order more than that of version 1).
std::vector<uint8_t> sampleOf(const std::vector<uint8_t>& b) {
    const size_t name = word(b, 4) == 2 ? 200 : 184;
    const size_t length = word(b, name);
    const size_t frames = name + 4 + length + 4;
    if (frames + 4 > b.size()) return {};
    return std::vector<uint8_t>(b.begin() + ptrdiff_t(name), b.end());
}

void writeBytes(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One run of the program.
class Program {
  public:
    // `files`: the limit on open descriptors, soft and hard, as `ulimit -n` sets it.
    Program(const std::vector<std::string>& args, const fs::path& folder,
            const std::vector<std::string>& env = {}, rlim_t files = 0) {
        _stderr = folder / ("stderr-" + std::to_string(++_runs));
        int out[2];
        if (pipe(out) != 0) return;
        _pid = fork();
        if (_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            dup2(out[1], 1);
            int err = open(_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            close_range(3, ~0u, 0); // the test's own, its JACK client's among them
            if (files) {
                const rlimit limit{files, files};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<char*> argv{const_cast<char*>(TESK_STANDALONE)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TESK_STANDALONE, argv.data());
            _exit(127);
        }
        ::close(out[1]);
        _out = out[0];
    }
    ~Program() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        if (_out >= 0) ::close(_out);
    }

    // Reads standard output until a line starts with `prefix`.
    bool waitFor(const std::string& prefix, double seconds = kPatience) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            for (size_t start = 0, end; (end = _text.find('\n', start)) != std::string::npos;
                 start = end + 1)
                if (_text.compare(start, prefix.size(), prefix) == 0) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{_out, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) return false;
            char buffer[512];
            const ssize_t n = read(_out, buffer, sizeof buffer);
            if (n <= 0) return false;
            _text.append(buffer, size_t(n));
        }
    }
    const std::string& output() const { return _text; }
    std::string errors() const {
        std::ifstream in(_stderr);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The exit status, or -1 when it has not ended within `seconds`.
    int wait(double seconds = kPatience) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(_pid, &status, WNOHANG) == _pid) {
                _pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    size_t count(const std::string& text) const {
        const std::string all = errors();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    // Waits until standard error holds `text` `times` times.
    bool told(const std::string& text, size_t times = 1, double seconds = 20) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (count(text) < times) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void signal(int s) { kill(_pid, s); }
    bool alive() { return _pid > 0 && waitpid(_pid, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return _pid; }

    // The top-level window, found by the process id it carries and its title.
    std::string window(const std::string& title = "^MIRL TESK 1\\.0$") {
        if (!_window.empty()) return _window;
        const std::string out = folderFile("window");
        eventually([&] {
            const std::string cmd = "xdotool search --onlyvisible --pid " + std::to_string(_pid) +
                                    " --name '" + title + "' > " + out + " 2>/dev/null";
            if (std::system(cmd.c_str()) == 0) {
                std::ifstream in(out);
                std::getline(in, _window);
            }
            return !_window.empty();
        });
        return _window;
    }
    // A click in the middle of a panel region.
    bool click(int region) {
        const tl::Rect r = tl::area(region);
        const std::string w = window();
        return !w.empty() &&
               xtest::xdotool({"mousemove", "--window", w, std::to_string(int(r.x + r.width / 2)),
                               std::to_string(int(r.y + r.height / 2)), "click", "1"}) == 0;
    }
    // What the window manager sends when the user closes the window.
    bool close() {
        const std::string w = window();
        if (w.empty()) return false;
        Display* d = XOpenDisplay(nullptr);
        if (!d) return false;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = Window(std::stoul(w));
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        const bool sent = XSendEvent(d, e.xclient.window, False, NoEventMask, &e) != 0;
        XCloseDisplay(d);
        return sent;
    }

  private:
    std::string folderFile(const char* name) const {
        return (_stderr.parent_path() / name).string();
    }
    pid_t _pid = -1;
    int _out = -1;
    std::string _text;
    fs::path _stderr;
    std::string _window;
    static inline int _runs = 0;
};

class Standalone : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(xtest::server().error, "");
        ASSERT_EQ(jack().error, "");
        folder = fs::temp_directory_path() /
                 ("tesk-standalone-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(peer.open(), "");
        state = folder / "state.xtl";
    }
    void TearDown() override { fs::remove_all(folder); }

    // Started with its state in `state`, its outputs connected to the meter.
    std::unique_ptr<Program> start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--state", state.string()});
        // A busy server that turns the program's client away is asked again.
        auto p = std::make_unique<Program>(args, folder);
        EXPECT_TRUE(p->waitFor("Audio:") && p->waitFor("MIDI: JACK")) << p->output() << p->errors();
        EXPECT_TRUE(peer.connect(kOut0, "meter:left") && peer.connect(kOut1, "meter:right"));
        EXPECT_TRUE(peer.connect("meter:notes", kMidiIn));
        return p;
    }

    // Waits for the loop to be heard (the first render may still run).
    bool heard() {
        return eventually([&] { return peer.peak(0.2) > kHeard; });
    }
    // Waits for the output to fall silent, then listens on: silent it stays.
    bool stopped() {
        return eventually([&] { return peer.peak(0.2) == 0.0f; }) && peer.peak(0.5) == 0.0f;
    }

    // A note sent again until it is heard (on) or silence follows (off): an
    // overloaded server skips late clients' blocks, and the notes in them.
    bool press(int pitch) {
        return eventually([&] {
            peer.note(pitch, 100);
            return peer.peak(0.2) > kHeard;
        });
    }
    bool release(int pitch) {
        return eventually([&] {
                   peer.note(pitch, 0);
                   return peer.peak(0.2) == 0.0f;
               }) &&
               peer.peak(0.5) == 0.0f;
    }

    fs::path folder, state;
    jtest::Peer peer;
};

TEST_F(Standalone, SilentUntilPreviewThenPlaysUntilStopped) {
    auto p = start();
    EXPECT_NE(p->output().find("Audio: JACK device \"system\", 48000 Hz, 256 frames a block"),
              std::string::npos)
        << p->output();
    EXPECT_EQ(peer.peak(1.5), 0.0f); // the first loop is rendered by now, and nothing plays it

    ASSERT_TRUE(p->click(tl::kPreview));
    EXPECT_TRUE(heard());
    ASSERT_TRUE(p->click(tl::kPreview)); // "Stop"
    EXPECT_TRUE(stopped());

    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0) << p->errors();
}

TEST_F(Standalone, HeldMidiNoteGatesTheLoop) {
    auto p = start();
    EXPECT_TRUE(press(60));
    EXPECT_TRUE(release(60));
    EXPECT_TRUE(press(64)); // the loop is ready now
    EXPECT_TRUE(release(64));
    ASSERT_TRUE(p->close());
    EXPECT_EQ(p->wait(), 0) << p->errors();
}

TEST_F(Standalone, TheSamePatchAndSampleComeBackAfterARestart) {
    // A patch and a sample of their own, made by the command-line tool.
    const fs::path wav = folder / "source.wav", first = folder / "first.xtl";
    ASSERT_EQ(run({TESK_BIN, "render", "--seed", "777", "--bars", "1", "-o", wav.string()}), 0);
    ASSERT_EQ(run({TESK_BIN, "panel", "--source", wav.string(), "--style", "Drone", "--seed",
                   "4242", "--mix", "0.5", "--state-out", first.string()}),
              0);
    fs::copy_file(first, state);
    const std::vector<uint8_t> made = bytesOf(first);

    auto p = start();
    ASSERT_TRUE(p->click(tl::kGyrate));
    // Saved once the new revision is rendered, before any exit: a kill loses nothing.
    std::vector<uint8_t> saved;
    eventually([&] { return (saved = bytesOf(state)) != made; });
    ASSERT_NE(saved, made);
    p->signal(SIGKILL);
    p->wait();

    // The sample travels with the state, unchanged; only the patch moved.
    const std::vector<uint8_t> sample = sampleOf(made);
    ASSERT_GT(sample.size(), 8u * 48000);
    EXPECT_EQ(sampleOf(saved), sample);
    EXPECT_NE(std::string(sample.begin(), sample.end()).find("source.wav"), std::string::npos);

    auto again = start();
    ASSERT_TRUE(again->close());
    EXPECT_EQ(again->wait(), 0) << again->errors();
    EXPECT_EQ(bytesOf(state), saved); // restored whole, written back the same
    EXPECT_EQ(again->errors().find("damaged"), std::string::npos);
}

// --preset applies a factory preset over the sample the saved state brings.
TEST_F(Standalone, APresetKeepsTheSavedSample) {
    const fs::path wav = folder / "source.wav", first = folder / "first.xtl";
    ASSERT_EQ(run({TESK_BIN, "render", "--seed", "777", "--bars", "1", "-o", wav.string()}), 0);
    ASSERT_EQ(run({TESK_BIN, "panel", "--source", wav.string(), "--state-out", first.string()}), 0);
    fs::copy_file(first, state);

    auto p = start({"--preset", "glass-choir"});
    ASSERT_TRUE(p->close());
    EXPECT_EQ(p->wait(), 0) << p->errors();
    const std::vector<uint8_t> saved = bytesOf(state);
    EXPECT_EQ(sampleOf(saved), sampleOf(bytesOf(first)));

    // Patch, Dry/Wet and Output are the preset's, tempo fixed as ever here.
    tl::Patch patch = tl::findPreset("Glass Choir")->patch;
    patch.followHost = false;
    std::vector<uint8_t> preset;
    tl::writePreset(patch, tl::findPreset("Glass Choir")->mix, tl::findPreset("Glass Choir")->level,
                    tl::appendingTo(preset));
    ASSERT_GT(saved.size(), 184u);
    EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.begin() + 184),
              std::vector<uint8_t>(preset.begin(), preset.begin() + 184));
}

TEST_F(Standalone, LosingTheXServerSavesTheStateFirstAndForgedEventsChangeNothing) {
    // An X server of the program's own, to take away under it.
    const std::string shared = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    xtest::Xvfb own;
    const std::string why = own.start();
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", shared.c_str(), 1);
    ASSERT_EQ(why, "");
    ASSERT_NE(display, shared);

    Program p({"--state", state.string()}, folder, {"DISPLAY=" + display});
    ASSERT_TRUE(p.waitFor("State:")) << p.output() << p.errors();
    // A neighbour's forged DestroyNotify is no reason to end.
    setenv("DISPLAY", display.c_str(), 1);
    const std::string top = p.window();
    Display* neighbour = XOpenDisplay(nullptr);
    setenv("DISPLAY", shared.c_str(), 1);
    ASSERT_FALSE(top.empty());
    ASSERT_NE(neighbour, nullptr);
    XEvent e{};
    e.xdestroywindow.type = DestroyNotify;
    e.xdestroywindow.event = e.xdestroywindow.window = Window(std::stoul(top));
    XSendEvent(neighbour, e.xdestroywindow.window, False, StructureNotifyMask, &e);
    XCloseDisplay(neighbour);
    EXPECT_EQ(p.wait(2), -1) << "ended on a forged DestroyNotify";

    // Saved once the first render is in; the exit's save writes the file anew.
    struct stat before {};
    eventually([&] { return stat(state.c_str(), &before) == 0; }, std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(state));
    own.stop();
    EXPECT_EQ(p.wait(), 1) << p.errors();
    EXPECT_NE(p.errors().find("the connection to the X server was lost"), std::string::npos)
        << p.errors();
    struct stat after {};
    ASSERT_EQ(stat(state.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the exit's save was skipped";
    // What it saved comes back.
    auto again = start();
    ASSERT_TRUE(again->close());
    EXPECT_EQ(again->wait(), 0) << again->errors();
    EXPECT_EQ(again->errors().find("damaged"), std::string::npos) << again->errors();
}

TEST_F(Standalone, DamagedStateIsSetAsideAndTheDefaultPatchLoads) {
    const fs::path home = folder / "xdg", file = home / "mirl-tesk" / "last.xtl";
    fs::create_directories(file.parent_path());
    writeBytes(file, "XTL1 but not a state stream");

    Program p({}, folder, {"XDG_STATE_HOME=" + home.string()});
    ASSERT_TRUE(p.waitFor("Audio:")) << p.output() << p.errors();
    EXPECT_NE(p.output().find("State: " + file.string()), std::string::npos);
    const std::string aside = file.string() + ".damaged";
    EXPECT_NE(p.errors().find("set aside as " + aside), std::string::npos) << p.errors();
    const std::vector<uint8_t> kept = bytesOf(aside);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "XTL1 but not a state stream");

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.errors();
    // The default patch, as a fresh engine of the program's kind saves it.
    std::vector<uint8_t> fresh;
    {
        tl::Engine engine(true);
        engine.save([&](const void* b, size_t n) {
            fresh.insert(fresh.end(), static_cast<const uint8_t*>(b),
                         static_cast<const uint8_t*>(b) + n);
            return true;
        });
    }
    EXPECT_EQ(bytesOf(file), fresh);
    // Told once: the next run finds a good file and says nothing.
    Program next({}, folder, {"XDG_STATE_HOME=" + home.string()});
    ASSERT_TRUE(next.waitFor("Audio:")) << next.output() << next.errors();
    next.signal(SIGINT);
    EXPECT_EQ(next.wait(), 0);
    EXPECT_EQ(next.errors().find("damaged"), std::string::npos) << next.errors();
}

// A state that cannot be saved at exit ends the program with status 1, even
// when the timer's write told of the failure already.
TEST_F(Standalone, AFinalSaveThatFailsEndsWithStatusOne) {
    const fs::path nowhere = folder / "missing" / "state.xtl";
    const std::string said = "could not be saved to " + nowhere.string() + " (No such file";
    Program p({"--state", nowhere.string()}, folder);
    ASSERT_TRUE(p.waitFor("State:")) << p.errors();
    ASSERT_TRUE(p.told(said)) << p.errors(); // the first render's write
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(5), 1) << p.errors();
    EXPECT_EQ(p.count(said), 2u) << p.errors();
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

// A FIFO or a terminal where the state belongs would block a reader forever.
TEST_F(Standalone, StateThatIsNoRegularFileIsRefusedAndLeftAlone) {
    const fs::path fifo = folder / "fifo.xtl", home = folder / "xdg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(home / "mirl-tesk");
    ASSERT_EQ(mkfifo((home / "mirl-tesk" / "last.xtl").c_str(), 0600), 0);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string tty = ptsname(terminal);
    const struct {
        std::vector<std::string> args, env;
        std::string path;
    } cases[] = {
        {{"--state", fifo.string()}, {}, fifo.string()},
        {{}, {"XDG_STATE_HOME=" + home.string()}, (home / "mirl-tesk" / "last.xtl").string()},
        {{"--state", tty}, {}, tty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Program p(c.args, folder, c.env);
        ASSERT_TRUE(p.waitFor("State:")) << p.errors();
        EXPECT_FALSE(p.window().empty());
        EXPECT_NE(p.errors().find("The saved state " + c.path + " is not a regular file"),
                  std::string::npos)
            << p.errors();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(3), 0) << p.errors();
        struct stat st;
        ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)); // nothing was written in its place
    }
    close(terminal);
}

// Before the window shows, a signal ends the program as it would any other.
TEST_F(Standalone, SignalsEndTheProgramDuringStartUp) {
    // A display that never answers: the program waits in its start-up.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string display = "/tmp/.X11-unix/X" + std::to_string(7000 + getpid() % 1000);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", display.c_str());
    unlink(display.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    for (int s : {SIGTERM, SIGINT}) {
        Program p({"--state", state.string()}, folder,
                  {"DISPLAY=:" + std::to_string(7000 + getpid() % 1000)});
        // Connected and waiting for the server's greeting.
        pollfd w{listener, POLLIN, 0};
        ASSERT_EQ(poll(&w, 1, 20000), 1);
        const int accepted = accept(listener, nullptr, nullptr);
        p.signal(s);
        EXPECT_EQ(p.wait(5), 128 + s) << p.errors();
        close(accepted);
    }
    close(listener);
    unlink(display.c_str());
}

// The server killed after a flood of notes and two block-size changes, and
// started again: told, played again, and the state kept throughout.
TEST_F(Standalone, AnAudioServerThatGoesAwayIsToldAndFollowedBack) {
    auto p = start();
    const fs::path log = folder / "jackd.log";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        jtest::Peer local;
        jtest::Peer& meter = round == 1 ? peer : local;
        if (round > 1) {
            ASSERT_EQ(local.open(), "");
            ASSERT_TRUE(eventually([&] { return local.connect("meter:notes", kMidiIn); }))
                << (local.exists(kMidiIn) ? "the MIDI port is there" : "no MIDI port");
        }
        meter.flood(64);
        EXPECT_TRUE(meter.blockSize(512));
        EXPECT_TRUE(meter.blockSize(128));
        const auto killed = std::chrono::steady_clock::now();
        jack().server.stop(SIGKILL);
        const std::string gone = "The JACK server went away";
        ASSERT_TRUE(p->told(gone, size_t(round))) << p->errors();
        std::printf("told %.0f ms after the kill\n", std::chrono::duration<double, std::milli>(
                                                         std::chrono::steady_clock::now() - killed)
                                                         .count());
        ASSERT_TRUE(p->alive());
        meter.close();
        ASSERT_EQ(jack().server.start(log.string()), "");
        const std::string back = "The JACK server is back: JACK device \"system\", 48000 Hz";
        ASSERT_TRUE(p->told(back, size_t(round))) << p->errors();
        EXPECT_EQ(p->count(gone), size_t(round)); // told once each time
        ASSERT_TRUE(p->alive());
    }
    jtest::Peer& last = peer;
    ASSERT_EQ(last.open(), "");
    EXPECT_TRUE(last.exists(kOut0) && last.exists(kOut1) && last.exists(kMidiIn));
    ASSERT_TRUE(last.connect(kOut0, "meter:left") && last.connect(kOut1, "meter:right"));
    ASSERT_TRUE(p->click(tl::kPreview));
    EXPECT_TRUE(heard());
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0) << p->errors();
    EXPECT_TRUE(fs::exists(state));
}

// A second program on the same state reads it but never writes it, and says
// so; each prints the port names the server gave it.
TEST_F(Standalone, ASecondProgramOnTheSameStateWritesNothing) {
    auto first = start();
    EXPECT_NE(first->output().find("MIDI: JACK port \"MIRL TESK 1.0 MIDI:MIDI In\""),
              std::string::npos)
        << first->output();
    std::vector<uint8_t> saved;
    ASSERT_TRUE(eventually([&] { return !(saved = bytesOf(state)).empty(); }));
    struct stat before {};
    ASSERT_EQ(stat(state.c_str(), &before), 0);

    Program second({"--state", state.string()}, folder);
    ASSERT_TRUE(second.waitFor("Audio:") && second.waitFor("MIDI: JACK"))
        << second.output() << second.errors();
    EXPECT_NE(second.output().find("from \"MIRL TESK 1.0-01:Left\" and \"MIRL TESK 1.0-01:Right\""),
              std::string::npos)
        << second.output();
    EXPECT_NE(second.output().find("MIDI: JACK port \"MIRL TESK 1.0 MIDI-01:MIDI In\""),
              std::string::npos)
        << second.output();
    EXPECT_NE(second.errors().find("The state " + state.string() +
                                   " is in use by another tesk-standalone"),
              std::string::npos)
        << second.errors();
    ASSERT_FALSE(second.window("^MIRL TESK 1\\.0 \\(not saved\\)$").empty());
    ASSERT_TRUE(second.click(tl::kGyrate));
    std::this_thread::sleep_for(std::chrono::seconds(1)); // rendered, and would be saved
    ASSERT_TRUE(second.close());
    EXPECT_EQ(second.wait(), 0) << second.errors();
    struct stat after {};
    ASSERT_EQ(stat(state.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the second program replaced the file";
    EXPECT_EQ(bytesOf(state), saved);

    // The first one still saves, and a state of its own lets a second one save too.
    ASSERT_TRUE(first->click(tl::kGyrate));
    EXPECT_TRUE(eventually([&] { return bytesOf(state) != saved; }));
    const fs::path own = folder / "own.xtl";
    Program third({"--state", own.string()}, folder);
    ASSERT_FALSE(third.window().empty()) << third.errors();
    EXPECT_TRUE(eventually([&] { return fs::exists(own); }));
    EXPECT_EQ(third.errors().find("in use"), std::string::npos) << third.errors();
    third.signal(SIGTERM);
    EXPECT_EQ(third.wait(), 0);
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0) << first->errors();
}

// The server stopped (as a debugger or an overloaded machine stops it): the
// window draws and takes clicks, the output opens once the server runs again
// and the status line says so, and a server stopped at the exit is left behind.
TEST_F(Standalone, AStoppedServerHoldsUpNeitherTheWindowNorTheExit) {
    const pid_t server = jack().server.pid();
    ASSERT_GT(server, 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{server};
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    Program p({"--state", state.string()}, folder);
    ASSERT_TRUE(p.waitFor("State:")) << p.output() << p.errors();
    std::vector<uint8_t> first;
    ASSERT_TRUE(eventually([&] { return !(first = bytesOf(state)).empty(); }));
    ASSERT_TRUE(p.click(tl::kGyrate));
    EXPECT_TRUE(eventually([&] { return bytesOf(state) != first; })) << "the click was not taken";
    std::this_thread::sleep_for(std::chrono::seconds(2)); // long enough to be told
    EXPECT_EQ(p.output().find("Audio:"), std::string::npos) << p.output();

    ASSERT_EQ(kill(server, SIGCONT), 0);
    EXPECT_TRUE(p.waitFor("Audio: JACK device")) << p.output() << p.errors();
    EXPECT_TRUE(p.told("The audio output opened late")) << p.output() << p.errors();

    ASSERT_EQ(kill(server, SIGSTOP), 0);
    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.wait(), 0) << p.errors();
    EXPECT_NE(p.errors().find("the audio server did not answer"), std::string::npos) << p.errors();
    // Woken, it would wait out its client timeout for the program that left:
    // a fresh one for whatever runs next.
    jack().server.stop(SIGKILL);
    peer.close();
    ASSERT_EQ(jack().server.start((folder / "jackd.log").string()), "");
}

// A server that turns clients away as the program starts (here: every slot
// taken) is asked again every second, as one that went away, and plays once
// it takes the client.
TEST_F(Standalone, AServerThatTurnsTheClientAwayAtStartIsAskedAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Hundreds of instrumented clients leave the server's cycles no time.
    GTEST_SKIP() << "a server full of sanitized clients runs too slowly to answer anyone";
#endif
    std::vector<jack_client_t*> fillers;
    jack_status_t status;
    while (fillers.size() < 512) {
        const std::string name = "filler " + std::to_string(fillers.size());
        jack_client_t* c = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!c) break;
        fillers.push_back(c);
    }
    ASSERT_LT(fillers.size(), 512u) << "the server took every client";
    Program p({"--state", state.string()}, folder);
    ASSERT_TRUE(p.waitFor("State:")) << p.errors();
    EXPECT_TRUE(p.told("It is asked for again every second")) << p.errors();
    for (jack_client_t* c : fillers)
        jack_client_close(c);
    EXPECT_TRUE(p.waitFor("Audio: JACK device \"system\"")) << p.output() << p.errors();
    EXPECT_TRUE(p.waitFor("MIDI: JACK port \"MIRL TESK 1.0 MIDI")) << p.output();
    EXPECT_TRUE(p.told("The audio output opened late")) << p.errors();
    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.wait(), 0) << p.errors();
    // A server that had that many clients takes its time to end: a fresh one.
    jack().server.stop(SIGKILL);
    peer.close();
    ASSERT_EQ(jack().server.start((folder / "jackd.log").string()), "");
}

// `ulimit -n` at 9 and 16: JACK's library is not asked (it faults when it
// runs out), the limit is named, and the window works on.
TEST_F(Standalone, FewDescriptorsGiveAMessageNotACrash) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' runtime and the font library need descriptors of their own";
#endif
    for (const rlim_t files : {rlim_t(9), rlim_t(16)}) {
        SCOPED_TRACE(files);
        const std::string named = "(ulimit -n " + std::to_string(files) + ")";
        Program p({"--state", state.string()}, folder, {}, files);
        ASSERT_TRUE(p.waitFor("State:")) << p.output() << p.errors();
        EXPECT_TRUE(p.told(named)) << p.errors();
        EXPECT_TRUE(p.alive());
        EXPECT_FALSE(peer.exists(kOut0));
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.errors();

        Program list({"--list-devices"}, folder, {}, files);
        EXPECT_EQ(list.wait(), 0);
        list.waitFor("  (not asked");
        EXPECT_NE(list.output().find("JACK:\n  (not asked: too few files may be open"),
                  std::string::npos)
            << list.output();
    }
}

// Pixels of the status line in the warning colour, as the screen shows them.
int warningPixels(const std::string& window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    const tl::Rect line = tl::kStatusLine;
    XImage* image = XGetImage(d, Window(std::stoul(window)), int(line.x), int(line.y),
                              unsigned(line.width), unsigned(line.height), AllPlanes, ZPixmap);
    int warm = 0;
    for (int y = 0; image && y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
            warm += std::abs(r - 0xF8) < 24 && std::abs(g - 0x86) < 24 && std::abs(b - 0x77) < 24;
        }
    if (image) XDestroyImage(image);
    XCloseDisplay(d);
    return warm;
}

// Without an output the status line keeps saying so: a control's tip may
// take its place while the pointer is on it, and then it comes back.
TEST_F(Standalone, NothingHeardStaysInTheStatusLine) {
    Program p({"--state", state.string(), "--device=No such card"}, folder);
    ASSERT_TRUE(p.waitFor("State:")) << p.errors();
    ASSERT_TRUE(p.told("No audio device is named")) << p.errors();
    const std::string w = p.window();
    ASSERT_FALSE(w.empty());
    // Past the notice's own seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const tl::Rect dial = tl::area(tl::kDial);
    auto point = [&](int x, int y) {
        return xtest::xdotool({"mousemove", "--window", w, std::to_string(x), std::to_string(y)}) ==
               0;
    };
    ASSERT_TRUE(point(int(dial.x + dial.width / 2), int(dial.y + dial.height / 2)));
    EXPECT_TRUE(eventually([&] { return warningPixels(w) == 0; })) << "no tip on the dial";
    ASSERT_TRUE(point(3, 3));
    EXPECT_TRUE(eventually([&] { return warningPixels(w) > 50; }))
        << "the line says nothing of the missing output";
    ASSERT_TRUE(p.close());
    EXPECT_EQ(p.wait(), 0) << p.errors();
}

TEST_F(Standalone, DeviceThatCannotPlayIsToldAndTheProgramKeepsRunning) {
    const std::pair<std::string, std::string> cases[] = {
        {"--device=No such card",
         "No audio device is named \"No such card\" (--list-devices shows them)"},
        // A JACK server keeps its own rate.
        {"--rate=44100", "The JACK device \"system\" could not be opened: "},
    };
    for (const auto& [option, told] : cases) {
        SCOPED_TRACE(option);
        Program p({"--state", state.string(), option}, folder);
        ASSERT_TRUE(p.waitFor("State:")) << p.errors();
        EXPECT_TRUE(eventually([&] { return p.errors().find(told) != std::string::npos; }))
            << p.errors();
        EXPECT_TRUE(p.alive());
        EXPECT_FALSE(peer.exists(kOut0));
        ASSERT_TRUE(p.click(tl::kPreview)); // the panel still answers
        ASSERT_TRUE(p.close());
        EXPECT_EQ(p.wait(), 0) << p.errors();
    }
}

TEST_F(Standalone, ListsTheJackServerAsADevice) {
    Program p({"--list-devices"}, folder);
    ASSERT_TRUE(p.waitFor("JACK:"));
    EXPECT_EQ(p.wait(), 0);
    p.waitFor("  system");
    EXPECT_NE(p.output().find("JACK:\n  system  (2 outputs, 48000 Hz, default)\n"),
              std::string::npos)
        << p.output();
}

// The desktop names the window by its class and shows the icon it carries.
TEST_F(Standalone, WindowCarriesTheDesktopEntrysClassAndTheIcon) {
    std::string entryClass;
    std::ifstream entry(TESK_DESKTOP_ENTRY);
    for (std::string line; std::getline(entry, line);)
        if (line.rfind("StartupWMClass=", 0) == 0) entryClass = line.substr(15);
    ASSERT_FALSE(entryClass.empty());
    EXPECT_EQ(fs::path(TESK_DESKTOP_ENTRY).stem().string(), entryClass);

    auto p = start();
    const std::string w = p->window();
    ASSERT_FALSE(w.empty());
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(d, Window(std::stoul(w)), &hint), 0);
    EXPECT_STREQ(hint.res_name, "tesk-standalone");
    EXPECT_EQ(std::string(hint.res_class), entryClass);
    XFree(hint.res_name);
    XFree(hint.res_class);

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(d, Window(std::stoul(w)), XInternAtom(d, "_NET_WM_ICON", False), 0,
                                 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                                 &data),
              Success);
    // Xlib hands 32-bit items back as longs, sign-extended.
    const auto* cardinals = reinterpret_cast<const unsigned long*>(data);
    std::vector<unsigned long> shown;
    for (unsigned long i = 0; data && i < count; ++i)
        shown.push_back(cardinals[i] & 0xFFFFFFFFul);
    if (data) XFree(data);
    XCloseDisplay(d);
    EXPECT_EQ(format, 32);
    EXPECT_EQ(after, 0u);
    EXPECT_GT(shown.size(), 2u);
    EXPECT_EQ(shown, tesk::windowIcon());
    ASSERT_TRUE(p->close());
    EXPECT_EQ(p->wait(), 0) << p->errors();
}

} // namespace
