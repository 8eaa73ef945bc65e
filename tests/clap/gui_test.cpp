// The panel through the gui extension on an X server of the test's own:
// embedded in a parent window, drawn on the host's timers and descriptors,
// clicked and dragged through xdotool, scaled, opened and closed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "clap/gui.hpp"
#include "clap/instance.hpp"
#include "clap/product.hpp"
#include "clap_host.hpp"
#include "host/x11_host.hpp"
#include "panel/layout.hpp"
#include "support/xserver.hpp"

namespace {

using chost::Host;
using chost::Instance;
using std::chrono::milliseconds;

// Each ClapGui test gets a fresh parent window, host and plugin instance, while the X server is
// one object shared by them all. A test usually calls open(), sends input to the child window with
// xdotool, and then turns the host's loop in runUntil until the effect shows in the engine, in the
// parent's pixels or in the host's records. Nothing is served between those waits, so a result has
// to be waited for before it is checked. After destroy the tests look for leftovers: timers,
// watched descriptors, child windows and open files.
xtest::Server& server = xtest::server();

constexpr uint32_t kAccent = 0xD1F879; // GYRATE's fill
// Coordinates in the parent window at scale 1, where the panel covers 940 by 672; at another scale
// this point would fall on a different part of the panel.
constexpr int kGyrateX = 835, kGyrateY = 630;

// Lists the targets of this process's descriptors. It is a multiset because two descriptors may
// share one target, and a leaked second one must still make the lists differ.
std::multiset<std::string> openDescriptors() {
    std::multiset<std::string> open;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            // readlink writes no terminator, so the buffer starts zeroed and one byte is held back
            // for it.
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            // The descriptor opendir itself uses resolves to a path under /proc/ and would
            // otherwise be counted; links that cannot be read are skipped too.
            if (n > 0 && std::string(target).rfind("/proc/", 0) != 0) open.insert(target);
        }
        closedir(d);
    }
    return open;
}

cl::Window x11(unsigned long id) {
    cl::Window w{};
    w.api = cl::kWindowApiX11;
    w.x11 = id;
    return w;
}

class ClapGui : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so the tests may use parent, p.plugin
    // and gui without checking them again.
    void SetUp() override {
        ASSERT_TRUE(server.error.empty()) << server.error;
        ASSERT_NE(parent.display, nullptr) << "cannot open the display";
        ASSERT_NE(p.plugin, nullptr);
        gui = p.gui();
        ASSERT_NE(gui, nullptr);
    }

    // Reaches behind the C interface to the engine and window objects. It works for p, whose
    // factory is linked into this program; the test of the loaded module keeps to the interface.
    tlclap::Instance& face() { return tlclap::Instance::of(p.plugin); }

    // Creates, parents and shows the panel, and serves it until it is on screen.
    bool open() {
        // The calls are chained with &&, so a refused step ends the chain and open() returns false
        // without waiting.
        const cl::Window w = x11(parent.window);
        return gui->create(p.plugin, cl::kWindowApiX11, false) && gui->set_parent(p.plugin, &w) &&
               gui->show(p.plugin) && host.runUntil([&] {
                   // The null checks come first, as the condition also runs while the session may
                   // not exist. A frame count above zero says the panel has drawn; the accent
                   // pixel says the drawing has reached the screen.
                   const auto& g = face().gui;
                   return g && g->session && g->session->window().frames() > 0 &&
                          parent.pixel(kGyrateX, kGyrateY) == kAccent;
               });
    }

    int xdotool(const std::vector<std::string>& args) {
        const int status = xtest::xdotool(args);
        EXPECT_NE(status, -1) << "xdotool is not installed (scripts/setup.sh installs it)";
        return status;
    }

    // Passes no input events, so what comes back is what the panel queued for the host. Flushing
    // uses the queue up: a later call returns only newer events.
    std::vector<std::string> flushed() {
        chost::OutEvents out;
        p.params()->flush(p.plugin, nullptr, &out.list);
        return out.sent;
    }

    // Order matters here: p is built from host, so host must be declared before it. Destruction
    // runs in reverse, which ends the plugin while its host and parent window still exist.
    host::Parent parent;
    Host host;
    Instance p{&tlclap::factory, host};
    const cl::PluginGui* gui = nullptr;
};

TEST_F(ClapGui, IsAnEmbeddedX11GuiOfFixedSizeAtTheHostsScale) {
    EXPECT_TRUE(gui->is_api_supported(p.plugin, "x11", false));
    EXPECT_FALSE(gui->is_api_supported(p.plugin, "x11", true));
    EXPECT_FALSE(gui->is_api_supported(p.plugin, "wayland", false));
    EXPECT_FALSE(gui->is_api_supported(p.plugin, nullptr, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(p.plugin, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);

    uint32_t w = 0, h = 0;
    EXPECT_FALSE(gui->get_size(p.plugin, &w, &h)) << "before create";
    EXPECT_FALSE(gui->create(p.plugin, "x11", true));
    ASSERT_TRUE(gui->create(p.plugin, "x11", false));
    EXPECT_FALSE(gui->create(p.plugin, "x11", false)) << "a second create";
    ASSERT_TRUE(gui->get_size(p.plugin, &w, &h));
    EXPECT_EQ(w, 940u);
    EXPECT_EQ(h, 672u);
    EXPECT_FALSE(gui->can_resize(p.plugin));
    cl::GuiResizeHints hints{};
    EXPECT_FALSE(gui->get_resize_hints(p.plugin, &hints));
    // The wish is ignored in both directions: a width too small and a height too large both come
    // back as the one fixed size.
    w = 500, h = 2000;
    ASSERT_TRUE(gui->adjust_size(p.plugin, &w, &h));
    EXPECT_EQ(w, 940u);
    EXPECT_EQ(h, 672u);
    EXPECT_TRUE(gui->set_size(p.plugin, 940, 672));
    EXPECT_FALSE(gui->set_size(p.plugin, 941, 672));
    // Infinity is refused, not clamped, although a large finite scale such as 100 is accepted
    // below.
    for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)})
        EXPECT_FALSE(gui->set_scale(p.plugin, bad)) << bad;
    // Scales are clamped into 0.5 .. 4; the size answers with the scale taken.
    const std::pair<double, std::pair<uint32_t, uint32_t>> scales[] = {
        {100, {3760, 2688}}, {1e-9, {470, 336}}, {1.5, {1410, 1008}}};
    // The base is 940 by 672: 100 becomes 4 and gives 3760 by 2688, 1e-9 becomes 0.5 and gives 470
    // by 336. Each scale applies to the base size and not to the previous result, or the second
    // would give 1880 by 1344.
    for (const auto& [scale, expected] : scales) {
        ASSERT_TRUE(gui->set_scale(p.plugin, scale)) << scale;
        ASSERT_TRUE(gui->get_size(p.plugin, &w, &h));
        EXPECT_EQ(std::make_pair(w, h), expected) << scale;
    }
    const cl::Window parentWindow = x11(parent.window);
    // A transient parent is meant for floating windows, and this gui is embedded only.
    EXPECT_FALSE(gui->set_transient(p.plugin, &parentWindow));
    gui->destroy(p.plugin);
    EXPECT_FALSE(gui->get_size(p.plugin, &w, &h));
}

TEST_F(ClapGui, RefusesWithoutTheHostsLoopAParentOrTheMainThread) {
    // Must be cleared before the instance is made, so that bare never meets a host with timers and
    // descriptor watches.
    host.offerLoop = false;
    {
        Instance bare(&tlclap::factory, host);
        EXPECT_FALSE(bare.gui()->create(bare.plugin, "x11", false)) << "no timers or fd watches";
    }
    host.offerLoop = true;
    // Points the host back at the fixture's plugin, since the second instance has just used the
    // same host.
    host.plugin = p.plugin;
    // Only the host's answer about the thread changes; the call still comes from the same thread.
    host.mainThread = false;
    EXPECT_FALSE(gui->create(p.plugin, "x11", false));
    host.mainThread = true;

    const cl::Window good = x11(parent.window);
    EXPECT_FALSE(gui->set_parent(p.plugin, &good)) << "before create";
    ASSERT_TRUE(gui->create(p.plugin, "x11", false));
    // Three separate refusals: a valid window id under the wrong api, the right api with window id
    // 0, and no window structure at all.
    cl::Window other = good;
    other.api = "win32";
    const cl::Window none = x11(0);
    EXPECT_FALSE(gui->set_parent(p.plugin, &other));
    EXPECT_FALSE(gui->set_parent(p.plugin, &none));
    EXPECT_FALSE(gui->set_parent(p.plugin, nullptr));
    EXPECT_TRUE(parent.children().empty());
    // create succeeded above, yet nothing is registered with the host: timers and watches wait for
    // an accepted parent.
    EXPECT_TRUE(host.timers.empty() && host.fds.empty());
    gui->destroy(p.plugin);
}

TEST_F(ClapGui, ClicksAndDragsReachTheEngineAndTheHostAsGestures) {
    ASSERT_TRUE(host::waitForLoop(face().engine));
    ASSERT_TRUE(open());
    ASSERT_EQ(host.timers.size(), 1u) << "the refresh timer runs on the host's timers";
    // 1000 / 24 is 41.67 ms, rounded to 42.
    EXPECT_EQ(host.timers[0].ms, 42u) << "1/24 s";
    EXPECT_FALSE(host.fds.empty()) << "the X connection is watched by the host";
    const std::string child = std::to_string(parent.child());

    // Layout rectangles are in panel units, which equal window pixels at scale 1, so the centre
    // can go straight to xdotool as coordinates relative to the child.
    const tl::Rect play = tl::area(tl::kTrigger);
    ASSERT_EQ(xdotool({"mousemove", "--window", child, std::to_string(int(play.x + play.width / 2)),
                       std::to_string(int(play.y + play.height / 2)), "click", "1"}),
              0);
    ASSERT_TRUE(host.runUntil([&] { return face().engine.hostPlay.load() == 1.0; }));
    // One click must give one complete gesture, with the value between its begin and end. The
    // flush also empties the queue, so the drag below starts from nothing.
    EXPECT_EQ(flushed(), (std::vector<std::string>{"begin 102", "value 102 1.000000", "end 102"}));
    EXPECT_GE(host.dirtyMarks, 1);

    // Dry/Wet dragged to its left end.
    const tl::Rect mix = tl::area(tl::kMix);
    const std::string y = std::to_string(int(mix.y + mix.height / 2));
    // One xdotool run holds the button through the whole drag: down at the centre, a stop 20
    // pixels from the left end, then the end itself, where the value is 0.
    ASSERT_EQ(xdotool({"mousemove", "--window", child, std::to_string(int(mix.x + mix.width / 2)),
                       y, "mousedown", "1", "mousemove", "--window", child,
                       std::to_string(int(mix.x + 20)), y, "mousemove", "--window", child,
                       std::to_string(int(mix.x)), y, "mouseup", "1"}),
              0);
    std::vector<std::string> sent;
    // A flush can catch the gesture half done, so the pieces are gathered over several turns until
    // the closing event is last.
    ASSERT_TRUE(host.runUntil([&] {
        for (std::string& s : flushed())
            sent.push_back(std::move(s));
        return !sent.empty() && sent.back() == "end 100";
    }));
    EXPECT_EQ(sent.front(), "begin 100");
    // How many values lie between depends on the motion events delivered, so only the first event
    // and the last two are fixed.
    EXPECT_EQ(sent[sent.size() - 2], "value 100 0.000000");
    EXPECT_EQ(face().engine.mix.load(), 0.0);
    // At least one request for each event: the 3 are the begin, value and end of the earlier
    // click.
    EXPECT_GE(host.flushRequests, int(sent.size()) + 3);

    gui->destroy(p.plugin);
    EXPECT_TRUE(host.timers.empty());
    EXPECT_TRUE(host.fds.empty());
    EXPECT_TRUE(parent.children().empty());
}

TEST_F(ClapGui, TheTempoPromptTakesTheKeyboardAndGivesItBack) {
    ASSERT_TRUE(host::waitForLoop(face().engine));
    ASSERT_TRUE(open());
    // Read before the click, because opening the prompt moves the focus.
    const Window focusBefore = parent.focus();
    const Window child = parent.child();
    ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(child), "477", "34", "click", "1"}),
              0);
    // The reference points into the session, so it must not be used after destroy.
    tl::EditorWindow& window = face().gui->session->window();
    ASSERT_TRUE(host.runUntil([&] { return window.panel()._prompt.open(); }));
    EXPECT_EQ(parent.focus(), child) << "the prompt takes the keyboard";
    ASSERT_EQ(xdotool({"type", "--delay", "20", "96.125"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(host.runUntil([&] { return !window.panel()._prompt.open(); }));
    {
        // The patch is shared with the engine's threads and is read under its lock.
        std::lock_guard<std::mutex> held(face().engine.lock);
        // The tempo keeps two decimals. 96.125 is exact in binary, a true tie, and it rounds up to
        // 96.13.
        EXPECT_DOUBLE_EQ(face().engine.patch.tempo, 96.13);
    }
    EXPECT_EQ(parent.focus(), focusBefore) << "and gives it back";
    gui->destroy(p.plugin);
}

// The module as a host loads it, from a folder of its own.
TEST_F(ClapGui, TheModuleOpensItsPanelFromAnyFolder) {
    namespace fs = std::filesystem;
    const fs::path built = TESK_CLAP_MODULE;
    // mkdtemp replaces the X's in place, which is why the pattern is a mutable string.
    std::string pattern = (fs::temp_directory_path() / "tesk-clap-gui-XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    const fs::path module = folder / built.filename();
    const fs::path resources = folder / "MIRL TESK 1.0 Resources";
    fs::copy_file(built, module);
    fs::copy(built.parent_path() / resources.filename(), resources, fs::copy_options::recursive);
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps the
    // module's symbols apart from the plugin code linked into this program.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto* entry = static_cast<const cl::Entry*>(dlsym(handle, "clap_entry"));
    ASSERT_TRUE(entry && entry->init(module.c_str()));
    const auto* factory =
        static_cast<const cl::Factory*>(entry->get_factory(cl::kPluginFactoryId));
    {
        // The block ends the instance before deinit and dlclose, while the code of its destroy is
        // still mapped.
        Host other;
        Instance loaded(factory, other);
        const cl::PluginGui* g = loaded.gui();
        const cl::Window w = x11(parent.window);
        ASSERT_TRUE(g->create(loaded.plugin, "x11", false));
        ASSERT_TRUE(g->set_parent(loaded.plugin, &w));
        ASSERT_TRUE(other.runUntil([&] { return parent.pixel(kGyrateX, kGyrateY) == kAccent; }));
        g->destroy(loaded.plugin);
        EXPECT_TRUE(other.timers.empty() && other.fds.empty());
    }
    entry->deinit();
    dlclose(handle);
    fs::remove_all(folder);
}

TEST(ClapFonts, AreTheResourceFolderBesideTheModule) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tesk-clap-fonts-XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    const fs::path module = folder / "MIRL TESK 1.0.clap";
    // The module file is never created: the path alone is enough, and the answer stays empty until
    // the resource folder exists.
    EXPECT_EQ(tlclap::fontsBeside(module.string()), "");
    fs::create_directory(folder / "MIRL TESK 1.0 Resources");
    EXPECT_EQ(tlclap::fontsBeside(module.string()), (folder / "MIRL TESK 1.0 Resources").string());
    EXPECT_EQ(tlclap::fontsBeside(""), "");
    fs::remove_all(folder);
}

TEST_F(ClapGui, ScaleTwoDoublesTheWindowAndAsksTheHostForTheSize) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(gui->set_scale(p.plugin, 2));
    ASSERT_EQ(host.resizes.size(), 1u);
    // 940 x 2 and 672 x 2, asked for exactly once.
    EXPECT_EQ(host.resizes[0], std::make_pair(1880u, 1344u));
    // The resize passes through the X server, so it is waited for. The check that follows prints
    // the actual size on failure.
    EXPECT_TRUE(host.runUntil([&] { return parent.childSize() == std::make_pair(1880, 1344); }));
    EXPECT_EQ(parent.childSize(), std::make_pair(1880, 1344));
    gui->destroy(p.plugin);
}

TEST_F(ClapGui, AHundredOpenCloseCyclesLeaveNothingBehind) {
    ASSERT_TRUE(open()); // the first opening sets up what lasts (fonts, caches)
    gui->destroy(p.plugin);
    // Taken after one full cycle, so descriptors that stay open for the life of the process belong
    // to the baseline.
    const std::multiset<std::string> before = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(open()) << i;
        gui->destroy(p.plugin);
        ASSERT_TRUE(host.timers.empty() && host.fds.empty()) << i;
    }
    EXPECT_TRUE(parent.children().empty());
    // Compares targets with their counts, so one extra descriptor from any of the hundred cycles
    // shows up.
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
