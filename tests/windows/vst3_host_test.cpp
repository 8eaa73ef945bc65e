// The built VST 3 module's editor in a Win32 host of the test's own: loaded
// with LoadLibraryW, wired as hosts wire it, its view attached to the host's
// window, clicked, dragged and typed into through posted messages, read back
// through the component's state, pictured, and opened and closed a hundred
// times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "interfaces/ids.hpp"
#include "interfaces/view.hpp"
#include "tests/host/windows_module.hpp"
#include "tests/support/saved_state.hpp"
#include "tests/windows/win32_host.hpp"

namespace {

namespace fs = std::filesystem;
using host::Wired;
using std::chrono::milliseconds;
using testing_support::serveFor;
using testing_support::serveUntil;
using testing_support::timerMessages;
using wintest::TopWindow;

constexpr uint32_t kAccent = 0xD1F879; // GYRATE's fill
constexpr int16_t kReturn = 4;         // the interfaces' virtual key for Return

// The host's IPlugFrame: a resize asked for is made to the host's window and
// then told to the view.
class Frame final : public host::CountedAs<mv::Frame, mv::frameID> {
  public:
    explicit Frame(const TopWindow& window) : window(window) {}
    mv::Result resizeView(mv::View* view, mv::Bounds* r) override {
        resized.push_back(*r);
        window.fit(r->right - r->left, r->bottom - r->top);
        return view->resize(r);
    }
    const TopWindow& window;
    std::vector<mv::Bounds> resized;
};

class WindowsEditor : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        module = new host::Module(fs::path(TESK_BUNDLE_DIR) / host::kWindowsModule);
        if (module->handle && module->init) module->init();
    }
    static void TearDownTestSuite() {
        if (module->handle) {
            if (module->exit) module->exit();
            FreeLibrary(module->handle);
        }
        delete module;
    }

    void SetUp() override {
        ASSERT_NE(module->handle, nullptr) << GetLastError();
        ASSERT_NE(module->factory, nullptr);
        factory = module->factory();
        ASSERT_NE(factory, nullptr);
        plugin = std::make_unique<Wired>(factory);
        ASSERT_TRUE(plugin->ready());
        ASSERT_NE(window.window, nullptr);
    }
    void TearDown() override {
        plugin.reset();
        if (factory) factory->dropRef();
    }

    // A view of the editor with the test's frame, attached to the host's window.
    mv::View* open() {
        mv::View* view = plugin->controller->view("editor");
        if (!view) return nullptr;
        view->frame(&frame);
        if (view->attach(window.window, mv::kPlatformHWND) != mv::kResultOk) {
            view->dropRef();
            return nullptr;
        }
        return view;
    }
    // Served until the panel is drawn and its timer has run.
    bool shown(double scale = 1) {
        const int ticks = timerMessages;
        const POINT gyrate = wintest::centre(tl::kGyrate, scale);
        return serveUntil([&] {
            return timerMessages >= ticks + 2 &&
                   wintest::pixel(window.child(), gyrate.x, gyrate.y) == kAccent;
        });
    }
    std::optional<testing_support::SavedState> saved() { return reader.read(plugin->state()); }
    // Served until the saved state shows what `done` looks for.
    template <class Done> bool savedShows(Done&& done) {
        return serveUntil(
            [&] {
                const auto s = saved();
                return s && done(*s);
            },
            testing_support::kPatience, milliseconds(50));
    }

    static host::Module* module;
    mv::Factory* factory = nullptr;
    TopWindow& window = wintest::topWindow();
    Frame frame{window};
    std::unique_ptr<Wired> plugin;
    testing_support::StateReader reader;
};

host::Module* WindowsEditor::module = nullptr;

TEST_F(WindowsEditor, IsAFixedSizeHwndViewThatTheHostFrameResizes) {
    const int references = plugin->references();
    mv::View* view = plugin->controller->view("editor");
    ASSERT_NE(view, nullptr) << "no editor";
    EXPECT_EQ(view->platform("HWND"), mv::kResultTrue);
    EXPECT_EQ(view->platform("X11EmbedWindowID"), mv::kResultFalse);
    EXPECT_EQ(view->platform(nullptr), mv::kResultFalse);
    EXPECT_EQ(view->frame(&frame), mv::kResultOk);
    EXPECT_EQ(view->attach(window.window, "X11EmbedWindowID"), mv::kResultFalse);
    EXPECT_EQ(view->attach(nullptr, "HWND"), mv::kResultFalse);
    EXPECT_TRUE(window.children().empty());

    mv::Bounds r{};
    ASSERT_EQ(view->size(&r), mv::kResultOk);
    EXPECT_EQ(r.right - r.left, 940);
    EXPECT_EQ(r.bottom - r.top, 672);
    ASSERT_EQ(view->attach(window.window, "HWND"), mv::kResultOk);
    EXPECT_EQ(view->attach(window.window, "HWND"), mv::kResultFalse) << "a second attach";
    ASSERT_EQ(window.children().size(), 1u);
    const HWND child = window.child();
    EXPECT_EQ(GetParent(child), window.window);
    EXPECT_TRUE(GetWindowLongPtrW(child, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ(wintest::clientSize(child), std::make_pair(940, 672));
    EXPECT_EQ(HMODULE(GetWindowLongPtrW(child, GWLP_HINSTANCE)), module->handle)
        << "the class is the module's own";
    EXPECT_TRUE(wintest::registered(module->handle, wintest::className(child)));
    ASSERT_TRUE(shown());

    // The refresh runs on the host's own loop, as window timer messages.
    const int ticks = timerMessages;
    EXPECT_TRUE(serveUntil([&] { return timerMessages >= ticks + 5; }));

    // Content scale 2: the view asks the frame, which resizes the host's window.
    void* found = nullptr;
    ASSERT_EQ(view->query(mv::scaleID, &found), mv::kResultOk);
    auto* scale = static_cast<mv::ContentScale*>(found);
    EXPECT_EQ(scale->setContentScaleFactor(2), mv::kResultOk);
    ASSERT_EQ(frame.resized.size(), 1u);
    EXPECT_EQ(frame.resized[0].right - frame.resized[0].left, 1880);
    EXPECT_EQ(frame.resized[0].bottom - frame.resized[0].top, 1344);
    EXPECT_EQ(wintest::clientSize(window.window), std::make_pair(1880, 1344));
    EXPECT_EQ(wintest::clientSize(child), std::make_pair(1880, 1344));
    EXPECT_EQ(scale->setContentScaleFactor(1), mv::kResultOk);
    EXPECT_EQ(wintest::clientSize(child), std::make_pair(940, 672));
    scale->dropRef();

    EXPECT_EQ(view->detach(), mv::kResultOk);
    EXPECT_TRUE(window.children().empty());
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(view->dropRef(), 0u);
    EXPECT_EQ(frame.refs, 1) << "the frame is released with the view";
    EXPECT_EQ(plugin->references(), references);
}

TEST_F(WindowsEditor, ClicksDragsAndTypedTempoReachTheState) {
    mv::View* view = open();
    ASSERT_NE(view, nullptr) << "no editor";
    ASSERT_TRUE(shown());
    const HWND child = window.child();
    const auto before = saved();
    ASSERT_TRUE(before);

    const int style = before->patch.mode == 1 ? 2 : 1; // a style other than the current one
    wintest::click(child, wintest::centre(tl::kStyle + style, 1));
    EXPECT_TRUE(savedShows([&](const auto& s) { return s.patch.mode == uint32_t(style); }))
        << "the style button";

    // Up 60 points on the first dial, a point at a time.
    const float dial = saved()->patch.dials[0];
    const double dragged = std::fmin(1.0, dial + 60 / 135.0);
    POINT p = wintest::centre(tl::kDial, 1);
    wintest::press(child, p);
    for (int i = 0; i < 60; ++i) {
        --p.y;
        wintest::dragTo(child, p);
    }
    wintest::release(child, p);
    EXPECT_TRUE(savedShows([&](const auto& s) {
        return std::fabs(s.patch.dials[0] - dragged) <= 1e-4;
    })) << saved()->patch.dials[0]
        << " not " << dragged;

    // The tempo prompt takes the keyboard, and gives it back on Return.
    wintest::click(child, wintest::centre(tl::kTempo, 1));
    ASSERT_TRUE(serveUntil([&] { return GetFocus() == child; })) << "the prompt has no focus";
    wintest::type(child, L"96.125");
    wintest::key(child, VK_RETURN);
    EXPECT_TRUE(savedShows([](const auto& s) { return s.patch.tempo == 96.13; }))
        << saved()->patch.tempo;
    EXPECT_TRUE(serveUntil([&] { return GetFocus() == window.window; }));

    // Keys the host forwards through the view: only while the prompt is open.
    EXPECT_EQ(view->keyDown(u'1', 0, 0), mv::kResultFalse);
    wintest::click(child, wintest::centre(tl::kTempo, 1));
    ASSERT_TRUE(serveUntil([&] { return GetFocus() == child; }));
    for (char16_t c : std::u16string(u"133.5"))
        EXPECT_EQ(view->keyDown(c, 0, 0), mv::kResultTrue);
    EXPECT_EQ(view->keyDown(0, kReturn, 0), mv::kResultTrue);
    EXPECT_TRUE(savedShows([](const auto& s) { return s.patch.tempo == 133.5; }))
        << saved()->patch.tempo;
    EXPECT_EQ(saved()->patch.mode, uint32_t(style)) << "the rest is as it was";

    EXPECT_EQ(view->detach(), mv::kResultOk);
    EXPECT_EQ(view->dropRef(), 0u);
}

TEST_F(WindowsEditor, AHundredOpenCloseCyclesLeaveNothingBehind) {
    // The first opening sets up what lasts (the fonts, the drawing factories).
    mv::View* first = open();
    ASSERT_NE(first, nullptr) << "no editor";
    ASSERT_TRUE(shown());
    const std::wstring name = wintest::className(window.child());
    EXPECT_TRUE(wintest::registered(module->handle, name));
    first->detach();
    EXPECT_EQ(first->dropRef(), 0u);

    const int references = plugin->references();
    const auto objects = wintest::guiObjects();
    for (int i = 0; i < 100; ++i) {
        mv::View* view = open();
        ASSERT_NE(view, nullptr) << i;
        ASSERT_EQ(window.children().size(), 1u) << i;
        serveFor(milliseconds(i % 10 == 0 ? 50 : 0));
        if (i % 2 == 0) view->detach(); // else released while attached
        ASSERT_EQ(view->dropRef(), 0u) << i;
        ASSERT_TRUE(window.children().empty()) << i;
    }
    EXPECT_FALSE(wintest::registered(module->handle, name)) << "the class outlives its windows";
    const int ticks = timerMessages;
    serveFor(milliseconds(250));
    EXPECT_EQ(timerMessages, ticks) << "a timer runs after the editor closed";
    EXPECT_EQ(frame.refs, 1);
    EXPECT_EQ(plugin->references(), references);
    // Wine reports no GDI or USER objects (0 for both): nothing to compare there.
    if (objects.first != 0 || objects.second != 0) {
        EXPECT_EQ(wintest::guiObjects(), objects);
    }
}

// A second copy of the module, loaded from elsewhere as hosts do for another
// version: both editors open at once, each window of its own module's class,
// and closing one leaves the other running.
TEST_F(WindowsEditor, TwoCopiesOfTheModuleEachOpenTheirOwnEditor) {
    const host::BundleCopy copy(TESK_BUNDLE_DIR, "-second");
    host::Module second(copy.bundle / host::kWindowsModule);
    ASSERT_NE(second.handle, nullptr) << GetLastError();
    ASSERT_NE(second.handle, module->handle);
    ASSERT_TRUE(second.init && second.init());
    mv::Factory* otherFactory = second.factory();
    ASSERT_NE(otherFactory, nullptr);
    {
        Wired other(otherFactory);
        ASSERT_TRUE(other.ready());
        mv::View* mine = open();
        ASSERT_NE(mine, nullptr) << "no editor";
        const HWND first = window.child();
        mv::View* theirs = other.controller->view("editor");
        ASSERT_NE(theirs, nullptr);
        theirs->frame(&frame);
        ASSERT_EQ(theirs->attach(window.window, mv::kPlatformHWND), mv::kResultOk);
        ASSERT_EQ(window.children().size(), 2u);
        HWND next = nullptr;
        for (HWND w : window.children())
            if (w != first) next = w;
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(HMODULE(GetWindowLongPtrW(first, GWLP_HINSTANCE)), module->handle);
        EXPECT_EQ(HMODULE(GetWindowLongPtrW(next, GWLP_HINSTANCE)), second.handle);
        const std::wstring name = wintest::className(next);
        EXPECT_TRUE(wintest::registered(second.handle, name));

        mine->detach();
        EXPECT_EQ(mine->dropRef(), 0u);
        EXPECT_EQ(window.children(), std::vector<HWND>{next});
        const int ticks = timerMessages;
        EXPECT_TRUE(serveUntil([&] { return timerMessages >= ticks + 3; }))
            << "the other editor still runs";
        EXPECT_TRUE(wintest::registered(second.handle, name));
        theirs->detach();
        EXPECT_EQ(theirs->dropRef(), 0u);
        EXPECT_TRUE(window.children().empty());
        EXPECT_FALSE(wintest::registered(second.handle, name));
    }
    EXPECT_EQ(otherFactory->dropRef(), 0u);
    EXPECT_TRUE(second.exit());
    ASSERT_TRUE(FreeLibrary(second.handle));
}

// The live window's pictures at scales 1 and 2, for editor_png.py to compare
// with the Linux panel's: at scale 1 as the screen shows it, at scale 2 (larger
// than the screen) as the window prints itself. TESK_EDITOR_PNG starts the
// files' names (else "editor-vst3" in the build folder).
TEST_F(WindowsEditor, PicturesOfTheLiveEditor) {
    mv::View* view = open();
    ASSERT_NE(view, nullptr) << "no editor";
    ASSERT_TRUE(shown());
    void* found = nullptr;
    ASSERT_EQ(view->query(mv::scaleID, &found), mv::kResultOk);
    auto* scale = static_cast<mv::ContentScale*>(found);
    const char* named = std::getenv("TESK_EDITOR_PNG");
    const std::string prefix = named ? named : "editor-vst3";
    for (int s : {1, 2}) {
        ASSERT_EQ(scale->setContentScaleFactor(float(s)), mv::kResultOk);
        const HWND child = window.child();
        ASSERT_EQ(wintest::clientSize(child), std::make_pair(940 * s, 672 * s));
        // Drawn once the first loop is in: two pictures a few ticks apart agree.
        wintest::Picture picture = wintest::capture(child, s > 1), last;
        EXPECT_TRUE(serveUntil(
            [&] {
                last = std::exchange(picture, wintest::capture(child, s > 1));
                return !picture.bgra.empty() && picture == last;
            },
            testing_support::kPatience, milliseconds(300)));
        ASSERT_EQ(picture.width, 940 * s);
        EXPECT_TRUE(wintest::writePng(picture, prefix + "-" + std::to_string(s) + ".png"));
    }
    scale->dropRef();
    view->detach();
    EXPECT_EQ(view->dropRef(), 0u);
}

} // namespace
