// Both faces' editors on Windows: the VST 3 view with "HWND" parents and the
// CLAP gui's embedded "win32" API, attached in a host's window without a run
// loop or the host's timers, scaled, and opened and closed again and again.
#include <gtest/gtest.h>

#include <vector>

#include "clap/gui.hpp"
#include "clap/instance.hpp"
#include "clap/product.hpp"
#include "host/editor.hpp"
#include "tests/clap/clap_host.hpp"
#include "tests/host/minimal_host.hpp"
#include "tests/windows/host_window.hpp"

namespace {

using chost::Host;
using chost::Instance;
using host::UnitRef;
using wintest::children;
using wintest::pump;

constexpr UINT kDpiChanged = 0x02E0; // WM_DPICHANGED

// A frame that only resizes (no run loop: Windows' editor needs none).
class Frame final : public host::CountedAs<mv::Frame, mv::frameID> {
  public:
    // The request is recorded and granted within the same call, so the child window already has
    // its new size when the view's call that caused it returns. The test reads the client area
    // straight afterwards without running a message loop.
    mv::Result resizeView(mv::View* view, mv::Bounds* r) override {
        resized.push_back(*r);
        return view->resize(r);
    }
    std::vector<mv::Bounds> resized;
};

TEST(Vst3Editor, AttachesToAnHwndScalesAndLeavesNoWindowBehind) {
    UnitRef unit;
    wintest::HostWindow top;
    ASSERT_NE(top.window, nullptr);
    Frame frame;
    mv::View* view = unit->view("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->platform(mv::kPlatformHWND), mv::kResultTrue);
    EXPECT_EQ(view->platform(mv::kPlatformX11), mv::kResultFalse);
    // The handle is a good HWND, so only the platform type can cause the refusal.
    EXPECT_EQ(view->attach(top.window, mv::kPlatformX11), mv::kResultFalse);
    ASSERT_EQ(view->frame(&frame), mv::kResultOk);

    void* found = nullptr;
    // The interface comes back with a reference of its own, given up by dropRef after the loop.
    ASSERT_EQ(view->query(mv::scaleID, &found), mv::kResultOk);
    auto* scale = static_cast<mv::ContentScale*>(found);
    // One view is attached and detached twenty times. Only the first round expects fixed sizes;
    // the later ones compare the child's client area with the size the view reports, whatever
    // scale is in force.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(view->attach(top.window, mv::kPlatformHWND), mv::kResultOk) << i;
        ASSERT_EQ(children(top.window), 1);
        const HWND child = wintest::firstChild(top.window);
        RECT r{};
        GetClientRect(child, &r);
        mv::Bounds size{};
        ASSERT_EQ(view->size(&size), mv::kResultOk);
        EXPECT_EQ(r.right, size.right);
        EXPECT_EQ(r.bottom, size.bottom);
        if (i == 0) {
            EXPECT_EQ(size.right, 940);
            // 940 by 672 at 1.5 gives 1410 by 1008.
            ASSERT_EQ(scale->setContentScaleFactor(1.5f), mv::kResultOk);
            GetClientRect(child, &r);
            EXPECT_EQ(r.right, 1410);
            EXPECT_EQ(r.bottom, 1008);
            ASSERT_EQ(frame.resized.size(), 1u);
            EXPECT_EQ(frame.resized[0].right, 1410);
            EXPECT_EQ(frame.resized[0].bottom, 1008);
            // A display of 192 DPI: the view takes scale 2 and asks the frame.
            RECT suggested{0, 0, 1880, 1344};
            // SendMessageW to a window of the same thread calls its procedure directly, so the new
            // size can be read without pumping. 192 DPI over the standard 96 is scale 2.
            SendMessageW(child, kDpiChanged, MAKEWPARAM(192, 192), LPARAM(&suggested));
            GetClientRect(child, &r);
            EXPECT_EQ(r.right, 1880);
            ASSERT_EQ(frame.resized.size(), 2u);
            EXPECT_EQ(frame.resized[1].right, 1880);
            EXPECT_EQ(frame.resized[1].bottom, 1344);
            ASSERT_EQ(scale->setContentScaleFactor(1.5f), mv::kResultOk);
        }
        if (i == 0) pump([] { return false; }, 0.01); // drawn once: Wine takes its time
        ASSERT_EQ(view->detach(), mv::kResultOk);
        EXPECT_EQ(children(top.window), 0);
        // The frame is set again after detaching, so the next attach starts with one in place.
        ASSERT_EQ(view->frame(&frame), mv::kResultOk);
    }
    scale->dropRef();
    // The view has to let go of the frame before the count below, which expects only the test's
    // own reference. The frame lives on the stack, so a reference kept longer would dangle.
    view->frame(nullptr);
    view->dropRef();
    EXPECT_EQ(frame.refs, 1);
}

cl::Window win32(HWND window) {
    cl::Window w{};
    w.api = cl::kWindowApiWin32;
    w.win32 = window;
    return w;
}

// One plugin instance goes through twenty rounds of create, parent, show and destroy. The window's
// client area must match get_size in each round, and no child may remain after destroy.
TEST(ClapGui, IsAnEmbeddedWin32GuiThatLeavesNoWindowBehind) {
    Host host;
    // The factory is linked into the test itself, so no module is loaded here.
    Instance p{&tlclap::factory, host};
    ASSERT_NE(p.plugin, nullptr);
    const cl::PluginGui* gui = p.gui();
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->is_api_supported(p.plugin, "win32", false));
    EXPECT_FALSE(gui->is_api_supported(p.plugin, "win32", true));
    EXPECT_FALSE(gui->is_api_supported(p.plugin, "x11", false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(p.plugin, &api, &floating));
    EXPECT_STREQ(api, "win32");
    EXPECT_FALSE(floating);

    wintest::HostWindow top;
    ASSERT_NE(top.window, nullptr);
    const cl::Window parent = win32(top.window);
    // Offered to the fresh gui in each round before the real parent, which must still be accepted
    // afterwards.
    const cl::Window wrong{cl::kWindowApiX11, {nullptr}};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(gui->create(p.plugin, "win32", false)) << i;
        EXPECT_FALSE(gui->set_parent(p.plugin, &wrong));
        // Set before parenting, so the window has its scaled size from the start: even rounds use
        // 1.5 and expect a width of 1410, odd ones use 1 and expect 940.
        ASSERT_TRUE(gui->set_scale(p.plugin, i % 2 ? 1 : 1.5));
        ASSERT_TRUE(gui->set_parent(p.plugin, &parent)) << i;
        ASSERT_TRUE(gui->show(p.plugin));
        ASSERT_EQ(children(top.window), 1);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(gui->get_size(p.plugin, &w, &h));
        RECT r{};
        GetClientRect(wintest::firstChild(top.window), &r);
        EXPECT_EQ(uint32_t(r.right), w);
        EXPECT_EQ(uint32_t(r.bottom), h);
        EXPECT_EQ(w, i % 2 ? 940u : 1410u);
        if (i == 0) {
            // A new scale while parented resizes the window.
            ASSERT_TRUE(gui->set_scale(p.plugin, 2));
            // Read at once, with no message served in between: set_scale resizes a parented window
            // before it returns.
            GetClientRect(wintest::firstChild(top.window), &r);
            EXPECT_EQ(r.right, 1880);
            EXPECT_EQ(r.bottom, 1344);
            // A display of 120 DPI: the gui takes scale 1.25 and asks the host.
            host.resizes.clear();
            // 120 DPI over 96 is 1.25, and 940 by 672 at 1.25 is 1175 by 840.
            RECT suggested{0, 0, 1175, 840};
            SendMessageW(wintest::firstChild(top.window), kDpiChanged, MAKEWPARAM(120, 120),
                         LPARAM(&suggested));
            ASSERT_TRUE(gui->get_size(p.plugin, &w, &h));
            EXPECT_EQ(w, 1175u);
            EXPECT_EQ(h, 840u);
            // The list was cleared just before the message, so this also shows that the change of
            // DPI led to one request and no more.
            EXPECT_EQ(host.resizes, (std::vector<std::pair<uint32_t, uint32_t>>{{1175, 840}}));
            gui->set_scale(p.plugin, 1.5);
        }
        if (i == 0) pump([] { return false; }, 0.01); // drawn once: Wine takes its time
        gui->destroy(p.plugin);
        EXPECT_EQ(children(top.window), 0);
    }
}

} // namespace
