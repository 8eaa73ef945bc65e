// The built CLAP module's gui in a Win32 host of the test's own: loaded with
// LoadLibraryW, activated, its panel embedded in the host's window at scale 2,
// clicked, dragged and typed into through posted messages, read back through
// the state extension, and opened and closed a hundred times.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "tests/clap/clap_host.hpp"
#include "tests/support/saved_state.hpp"
#include "tests/windows/win32_host.hpp"

namespace {

namespace fs = std::filesystem;
using chost::Host;
using chost::Instance;
using std::chrono::milliseconds;
using testing_support::timerMessages;
using wintest::TopWindow;

// The build supplies this path as a macro. It is passed as a wide string to LoadLibraryW and as a
// narrow one to the entry's init.
const fs::path kModule = TESK_CLAP_MODULE;

// A null handle passes through unchanged, which the first test uses to see set_parent refuse a
// parent without a window.
cl::Window win32(HWND w) {
    cl::Window out{};
    out.api = "win32";
    out.win32 = w;
    return out;
}

// The loaded module, its entry and its factory are shared by the suite, while a test gets its own
// host, plugin instance and state reader. Input goes to the panel's window as messages, and its
// effect is read back by saving the plugin's state, so a test touches the plugin only through what
// a host would use.
class ClapWindowsGui : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A failed load only leaves the statics null here; SetUp turns that into a failure of the
        // test.
        module = LoadLibraryW(kModule.wstring().c_str());
        if (!module) return;
        // clap_entry is an exported structure and not a function, so the function pointer from
        // GetProcAddress goes through void* before it becomes an object pointer.
        entry = reinterpret_cast<const cl::Entry*>(
            reinterpret_cast<void*>(GetProcAddress(module, "clap_entry")));
        // A factory that is not null implies that init succeeded, and TearDownTestSuite relies on
        // this before it calls deinit.
        if (entry && entry->init(kModule.string().c_str()))
            factory = static_cast<const cl::Factory*>(entry->get_factory(cl::kPluginFactoryId));
    }
    static void TearDownTestSuite() {
        // The entry lies inside the module, so deinit has to run before FreeLibrary unmaps it.
        if (factory) entry->deinit();
        if (module) FreeLibrary(module);
    }

    void SetUp() override {
        ASSERT_NE(module, nullptr) << GetLastError();
        ASSERT_NE(factory, nullptr);
        p = std::make_unique<Instance>(factory, host);
        ASSERT_NE(p->plugin, nullptr);
        ASSERT_TRUE(p->activate());
        gui = p->gui();
        ASSERT_NE(gui, nullptr) << "no gui extension";
        ASSERT_NE(window.window, nullptr);
    }

    // Created at `scale`, the host's window fitted to it, parented and shown.
    bool open(double scale) {
        // The scale is set before the size is asked for, so the host's window is fitted in scaled
        // pixels: at scale 2 the panel's 940 by 672 becomes 1880 by 1344.
        uint32_t w = 0, h = 0;
        if (!gui->create(p->plugin, "win32", false) || !gui->set_scale(p->plugin, scale) ||
            !gui->get_size(p->plugin, &w, &h))
            return false;
        window.fit(int(w), int(h));
        const cl::Window parent = win32(window.window);
        return gui->set_parent(p->plugin, &parent) && gui->show(p->plugin);
    }
    // Served until the panel's timer has run a few times.
    bool ticking() {
        // The counter runs on from earlier openings, so only its increase counts: starting at 7,
        // this waits for 10.
        const int ticks = timerMessages;
        return host.runUntil([&] { return timerMessages >= ticks + 3; });
    }
    std::optional<testing_support::SavedState> saved() { return reader.read(p->save(1 << 20)); }
    // Posted input takes effect only while the host's loop runs, so this saves the state, tests it
    // and otherwise serves the loop for 50 ms. The test comes before the check of the time, so the
    // state is looked at once more after the last wait.
    template <class Done> bool savedShows(Done&& done) {
        const auto until = std::chrono::steady_clock::now() + testing_support::kPatience;
        for (;;) {
            const auto s = saved();
            if (s && done(*s)) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            host.run(milliseconds(50));
        }
    }

    static HMODULE module;
    static const cl::Entry* entry;
    static const cl::Factory* factory;
    // The window outlives a single test, so a panel left in it would upset the child counts of the
    // next one.
    TopWindow& window = wintest::topWindow();
    Host host;
    // Declared after the host, so the instance is destroyed while the host it was given still
    // exists.
    std::unique_ptr<Instance> p;
    const cl::PluginGui* gui = nullptr;
    testing_support::StateReader reader;
};

HMODULE ClapWindowsGui::module = nullptr;
const cl::Entry* ClapWindowsGui::entry = nullptr;
const cl::Factory* ClapWindowsGui::factory = nullptr;

TEST_F(ClapWindowsGui, IsAnEmbeddedWin32GuiThatShowsHidesAndScales) {
    EXPECT_TRUE(gui->is_api_supported(p->plugin, "win32", false));
    EXPECT_FALSE(gui->is_api_supported(p->plugin, "win32", true));
    EXPECT_FALSE(gui->is_api_supported(p->plugin, "x11", false));
    const char* api = nullptr;
    // Starts as true, so the false expected below must have been written by the call.
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(p->plugin, &api, &floating));
    EXPECT_STREQ(api, "win32");
    EXPECT_FALSE(floating);

    ASSERT_TRUE(gui->create(p->plugin, "win32", false));
    ASSERT_TRUE(gui->set_scale(p->plugin, 1));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(p->plugin, &w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(940u, 672u));
    cl::Window parent = win32(nullptr);
    EXPECT_FALSE(gui->set_parent(p->plugin, &parent));
    parent = win32(window.window);
    // Only the API's name differs from a valid parent, so the refusal must come from the name. The
    // same gui is then parented successfully, which shows that a refused parent does not spoil it.
    parent.api = "x11";
    EXPECT_FALSE(gui->set_parent(p->plugin, &parent));
    EXPECT_TRUE(window.children().empty());
    parent = win32(window.window);
    ASSERT_TRUE(gui->set_parent(p->plugin, &parent));
    ASSERT_TRUE(gui->show(p->plugin));
    ASSERT_EQ(window.children().size(), 1u);
    const HWND child = window.child();
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_EQ(wintest::clientSize(child), std::make_pair(940, 672));
    // The panel's window belongs to the plugin's module, not to the host program; the last test
    // looks its class up under that module.
    EXPECT_EQ(HMODULE(GetWindowLongPtrW(child, GWLP_HINSTANCE)), module);
    ASSERT_TRUE(ticking()) << "no refresh timer on the host's loop";

    // Hidden and shown again, as with the host's window: the same panel.
    ASSERT_TRUE(gui->hide(p->plugin));
    EXPECT_TRUE(IsWindow(child));
    ASSERT_TRUE(gui->show(p->plugin));
    EXPECT_EQ(window.child(), child);
    EXPECT_TRUE(IsWindowVisible(child));

    // Scale 2: the panel asks the host for the size.
    ASSERT_TRUE(gui->set_scale(p->plugin, 2));
    // Exactly one request: creating, parenting and showing at scale 1 made none.
    ASSERT_EQ(host.resizes.size(), 1u);
    EXPECT_EQ(host.resizes[0], std::make_pair(1880u, 1344u));
    EXPECT_TRUE(
        host.runUntil([&] { return wintest::clientSize(child) == std::make_pair(1880, 1344); }));

    gui->destroy(p->plugin);
    EXPECT_TRUE(window.children().empty());
    EXPECT_FALSE(IsWindow(child));
    EXPECT_TRUE(host.timers.empty());
}

TEST_F(ClapWindowsGui, ClicksDragsAndTypedTempoAtScaleTwoReachTheState) {
    constexpr double kScale = 2;
    ASSERT_TRUE(open(kScale));
    ASSERT_TRUE(ticking());
    const HWND child = window.child();
    ASSERT_EQ(wintest::clientSize(child), std::make_pair(1880, 1344));
    const auto before = saved();
    ASSERT_TRUE(before);

    // Picks a style other than the current one, so the old state cannot satisfy the check: mode 1
    // leads to 2, any other mode to 1.
    const int style = before->patch.mode == 1 ? 2 : 1;
    wintest::click(child, wintest::centre(tl::kStyle + style, kScale));
    EXPECT_TRUE(savedShows([&](const auto& s) { return s.patch.mode == uint32_t(style); }));

    // Up 60 points (120 pixels) on the first dial.
    const float dial = saved()->patch.dials[0];
    // The full range takes 135 points of travel, so 60 points add about 0.444: a dial at 0.5 ends
    // at 0.944, and one at 0.7 stops at 1.
    const double dragged = std::fmin(1.0, dial + 60 / 135.0);
    POINT at = wintest::centre(tl::kDial, kScale);
    wintest::press(child, at);
    // Sixty moves of two pixels each; y shrinks because client coordinates grow downwards.
    for (int i = 0; i < 60; ++i) {
        at.y -= LONG(kScale);
        wintest::dragTo(child, at);
    }
    wintest::release(child, at);
    EXPECT_TRUE(savedShows([&](const auto& s) {
        return std::fabs(s.patch.dials[0] - dragged) <= 1e-4;
    })) << saved()->patch.dials[0]
        << " not " << dragged;

    wintest::click(child, wintest::centre(tl::kTempo, kScale));
    // Typing has to wait until the click has been served and the panel has taken the keyboard.
    ASSERT_TRUE(host.runUntil([&] { return GetFocus() == child; })) << "the prompt has no focus";
    wintest::type(child, L"96.125");
    wintest::key(child, VK_RETURN);
    // The tempo is kept to two decimals. 96.125 is exact in binary, so this is a true tie and
    // shows that a half rounds up.
    EXPECT_TRUE(savedShows([](const auto& s) { return s.patch.tempo == 96.13; }))
        << saved()->patch.tempo;
    EXPECT_TRUE(host.runUntil([&] { return GetFocus() == window.window; }))
        << "the keyboard goes back to the host";
    EXPECT_GE(host.dirtyMarks, 1);
    gui->destroy(p->plugin);
}

TEST_F(ClapWindowsGui, AHundredOpenCloseCyclesLeaveNothingBehind) {
    ASSERT_TRUE(open(1)); // the first opening sets up what lasts
    ASSERT_TRUE(ticking());
    // The name is read while the window exists, since the class is looked up again after the last
    // window is gone.
    const std::wstring name = wintest::className(window.child());
    EXPECT_TRUE(wintest::registered(module, name));
    gui->destroy(p->plugin);

    const auto objects = wintest::guiObjects();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(open(1)) << i;
        ASSERT_EQ(window.children().size(), 1u) << i;
        // One cycle in ten serves the loop for 50 ms, so that some panels live long enough to
        // handle messages before they close.
        host.run(milliseconds(i % 10 == 0 ? 50 : 0));
        // Even cycles hide the panel first, odd ones destroy it while it is still shown.
        if (i % 2 == 0) gui->hide(p->plugin);
        gui->destroy(p->plugin);
        ASSERT_TRUE(window.children().empty()) << i;
        ASSERT_TRUE(host.timers.empty()) << i;
    }
    EXPECT_FALSE(wintest::registered(module, name)) << "the class outlives its windows";
    // Counts messages over a quarter of a second with no gui open; a timer left running would
    // raise the number.
    const int ticks = timerMessages;
    host.run(milliseconds(250));
    EXPECT_EQ(timerMessages, ticks) << "a timer runs after the gui was destroyed";
    // Wine reports no GDI or USER objects (0 for both): nothing to compare there.
    if (objects.first != 0 || objects.second != 0) {
        EXPECT_EQ(wintest::guiObjects(), objects);
    }
}

} // namespace
