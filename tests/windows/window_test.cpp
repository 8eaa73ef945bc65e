// The panel's Win32 window in a top-level window of the test's own, driven
// by posted mouse and key messages, opened and closed many times, and its
// live pixels against an offscreen picture of the same panel.
#include "tests/panel/fixture.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "audiofile/folders.hpp"
#include "audiofile/wide_windows.hpp"
#include "d2d/canvas.hpp"
#include "d2d/fonts.hpp"
#include "d2d/image.hpp"
#include "tests/windows/host_window.hpp"
#include "tests/windows/win32_host.hpp"
#include "windows/clipboard.hpp"
#include "windows/drag.hpp"
#include "windows/window.hpp"

namespace tl {
namespace {

using wintest::children;
using wintest::pump;

// The window's pixels as 0xRRGGBB, row by row: read from its DC, or as it
// prints itself (the part of it beyond the screen too). Empty when the
// picture is not `width` x `height`.
std::vector<uint32_t> capture(HWND window, int width, int height, bool print) {
    const wintest::Picture picture = wintest::capture(window, print);
    std::vector<uint32_t> pixels;
    if (picture.width != width || picture.height != height) return pixels;
    pixels.resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* bgra = &picture.bgra[4 * i];
        pixels[i] = uint32_t(bgra[2]) << 16 | uint32_t(bgra[1]) << 8 | bgra[0];
    }
    return pixels;
}

// The median of each channel over a square of `size` pixels at x, y.
uint32_t median(const std::vector<uint32_t>& pixels, int width, int x, int y, int size) {
    std::vector<int> c[3];
    for (int j = y; j < y + size; ++j)
        for (int i = x; i < x + size; ++i)
            for (int k = 0; k < 3; ++k)
                c[k].push_back(
                    int(pixels[size_t(j) * size_t(width) + size_t(i)] >> (8 * k) & 0xFF));
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        std::nth_element(c[k].begin(), c[k].begin() + c[k].size() / 2, c[k].end());
        out |= uint32_t(c[k][c[k].size() / 2]) << (8 * k);
    }
    return out;
}

int distance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(int(a >> (8 * k) & 0xFF) - int(b >> (8 * k) & 0xFF)));
    return worst;
}

// What starting COM multithreaded on this thread answers: S_OK while nothing
// runs it, RPC_E_CHANGED_MODE while an apartment (OLE's) does.
HRESULT comState() {
    const HRESULT c = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(c)) CoUninitialize();
    return c;
}

class WindowTest : public ::testing::Test {
  protected:
    Engine engine{false};
    RecordingSink sink;
    wintest::HostWindow host;
    HWND top = host.window;

    static void SetUpTestSuite() { useFonts(TESK_FONTS); }
    void SetUp() override {
        ASSERT_NE(top, nullptr);
        ASSERT_TRUE(settle(engine));
    }
    Patch patch() {
        std::lock_guard<std::mutex> held(engine.lock);
        return engine.patch;
    }
    std::unique_ptr<PanelWindow> open(double scale = 1) {
        auto w = std::make_unique<PanelWindow>(top, scale, &engine, &sink);
        return w;
    }
    static LPARAM at(Point p, double scale = 1) {
        return MAKELPARAM(int(p.x * scale), int(p.y * scale));
    }
    static void click(HWND w, Point p) {
        PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at(p));
        PostMessageW(w, WM_LBUTTONUP, 0, at(p));
    }
    static void type(HWND w, const std::u16string& text) {
        for (char16_t c : text)
            PostMessageW(w, WM_CHAR, WPARAM(c), 1);
    }
};

TEST_F(WindowTest, ClicksDragsAndTypesThroughWindowMessages) {
    auto panel = open();
    ASSERT_TRUE(panel->valid());
    const HWND w = panel->window();
    EXPECT_EQ(GetParent(w), top);
    EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & WS_CHILD, WS_CHILD);
    RECT r{};
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 940);
    EXPECT_EQ(r.bottom, 672);

    // A style button.
    click(w, centre(kStyle + 2));
    ASSERT_TRUE(pump([&] { return patch().mode == 2; })) << patch().mode;

    // A dial: up by 54 points is 54 / 135 of its range; with Shift a finer step.
    const float before = patch().dials[Position];
    const Point dial = centre(kDial + Position);
    const auto drag = [&](int dy, WPARAM keys) {
        PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON | keys, at(dial));
        PostMessageW(w, WM_MOUSEMOVE, MK_LBUTTON | keys, at({dial.x, dial.y - dy / 2.0}));
        PostMessageW(w, WM_MOUSEMOVE, MK_LBUTTON | keys, at({dial.x, dial.y - dy}));
        PostMessageW(w, WM_LBUTTONUP, keys, at({dial.x, dial.y - dy}));
    };
    drag(54, 0);
    ASSERT_TRUE(pump([&] { return patch().dials[Position] != before && GetCapture() != w; }));
    EXPECT_NEAR(patch().dials[Position], std::min(1.0, before + 54.0 / 135), 1e-5);
    const float coarse = patch().dials[Position];
    drag(-78, MK_SHIFT);
    ASSERT_TRUE(pump([&] { return patch().dials[Position] != coarse; }));
    EXPECT_NEAR(patch().dials[Position], coarse - 78.0 / 780, 1e-5);
    // A double click gives it back the style's value.
    PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at(dial));
    PostMessageW(w, WM_LBUTTONUP, 0, at(dial));
    PostMessageW(w, WM_LBUTTONDBLCLK, MK_LBUTTON, at(dial));
    PostMessageW(w, WM_LBUTTONUP, 0, at(dial));
    ASSERT_TRUE(pump([&] { return patch().dials[Position] == before; }));

    // The tempo prompt takes the keyboard, its text opens selected, Enter applies.
    EXPECT_FALSE(panel->hostKey(u'1', 0, 0)); // no prompt: the host keeps its keys
    click(w, centre(kTempo));
    ASSERT_TRUE(pump([&] { return panel->panel()._prompt.open() && GetFocus() == w; }));
    type(w, u"133.5");
    PostMessageW(w, WM_KEYDOWN, VK_RETURN, 1);
    ASSERT_TRUE(pump([&] { return !panel->panel()._prompt.open(); }));
    ASSERT_TRUE(settle(engine));
    EXPECT_DOUBLE_EQ(patch().tempo, 133.5);
    EXPECT_FALSE(patch().followHost);
    EXPECT_EQ(GetFocus(), top) << "the keyboard goes back to the host's window";

    // Keys the host forwards reach the seed prompt; Escape keeps the seed.
    click(w, centre(kSeed));
    ASSERT_TRUE(pump([&] { return panel->panel()._prompt.open(); }));
    for (const char16_t c : std::u16string(u"42"))
        EXPECT_TRUE(panel->hostKey(c, 0, 0));
    EXPECT_EQ(panel->panel()._prompt.text, "42");
    EXPECT_TRUE(panel->hostKey(0, 4, 0)); // the interface's Return
    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(patch().seed, 42u);
    EXPECT_EQ(GetFocus(), top);
    click(w, centre(kSeed));
    ASSERT_TRUE(pump([&] { return panel->panel()._prompt.open(); }));
    type(w, u"7");
    PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 1);
    ASSERT_TRUE(pump([&] { return !panel->panel()._prompt.open(); }));
    EXPECT_EQ(patch().seed, 42u);

    // Copy and paste through the system's clipboard (the host's Control+C, +V).
    constexpr int16_t kControl = 1 << 3;
    click(w, centre(kSeed));
    ASSERT_TRUE(pump([&] { return panel->panel()._prompt.open(); }));
    EXPECT_TRUE(panel->hostKey(u'c', 0, kControl));
    EXPECT_EQ(win::pasteText(top).text, "42");
    ASSERT_TRUE(win::copyText(top, "2718\n99"));
    EXPECT_TRUE(panel->hostKey(u'v', 0, kControl));
    EXPECT_EQ(panel->panel()._prompt.text, "2718") << "up to the line break";
    PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 1);
    ASSERT_TRUE(pump([&] { return !panel->panel()._prompt.open(); }));
}

TEST_F(WindowTest, HoverAndLeaveSetTheCursorAndTheTip) {
    auto panel = open();
    ASSERT_TRUE(panel->valid());
    const HWND w = panel->window();
    PostMessageW(w, WM_MOUSEMOVE, 0, at(centre(kStyle + 1)));
    ASSERT_TRUE(pump([&] { return panel->panel()._hover == kStyle + 1; }));
    PostMessageW(w, WM_MOUSELEAVE, 0, 0);
    ASSERT_TRUE(pump([&] { return panel->panel()._hover == 0; }));
}

// Save WAV and Load sample through the dialogs, started from the window's
// own messages and answered by a scripted user; a second dialog while one is
// asked for is told it is busy at once.
TEST_F(WindowTest, TheDialogsRunFromTheWindowsMessagesAndAnswerThePanel) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::string folder =
        narrow(temp) + "tesk-window-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(wide(folder).c_str(), nullptr);
    const std::string saved = folder + "\\exported.wav";
    DeleteFileW(wide(saved).c_str());

    auto panel = open();
    ASSERT_TRUE(panel->valid());
    const HWND w = panel->window();
    ASSERT_TRUE(pump([&] { return MIRLTESKPanel_100::ready(engine.snapshot()); }));
    panel->script(win::DialogScript{saved, true});
    click(w, centre(kSave));
    ASSERT_TRUE(
        pump([&] { return GetFileAttributesW(wide(saved).c_str()) != INVALID_FILE_ATTRIBUTES; }));

    std::vector<DialogAnswer> answers;
    const Answer keep = [&](DialogAnswer a) { answers.push_back(std::move(a)); };
    ASSERT_TRUE(panel->openDialog(keep));
    ASSERT_TRUE(panel->openDialog(keep));
    ASSERT_EQ(answers.size(), 1u) << "the second at once";
    EXPECT_EQ(answers[0].end, DialogAnswer::End::busy);
    ASSERT_TRUE(pump([&] { return answers.size() == 2; })) << "the first after the dialog";
    EXPECT_EQ(answers[1].end, DialogAnswer::End::chosen);
    EXPECT_EQ(answers[1].location, saved);

    // Load sample imports the chosen file.
    click(w, centre(kSampleBox));
    ASSERT_TRUE(pump([&] {
        const Snapshot s = engine.snapshot();
        return s.source && s.source->name == "exported.wav";
    }));
    // Cancelled, and closed while the dialog's loop runs (here by its answer,
    // as a host might close the editor meanwhile): nothing of the window is
    // touched after.
    panel->script(win::DialogScript{std::nullopt, false});
    ASSERT_TRUE(panel->openDialog([&](DialogAnswer a) {
        answers.push_back(std::move(a));
        panel.reset();
    }));
    ASSERT_TRUE(pump([&] { return panel == nullptr; }));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].end, DialogAnswer::End::cancelled);
    pump([] { return false; }, 0.1);
    EXPECT_EQ(children(top), 0);
    DeleteFileW(wide(saved).c_str());
    RemoveDirectoryW(wide(folder).c_str());
}

// Drag WAV from the panel, through OLE, dropped where the pointer is: on the
// panel itself, which imports the file; a file that is no sound is refused.
TEST_F(WindowTest, DragWavAndDropsGoThroughOle) {
    auto panel = open();
    ASSERT_TRUE(panel->valid());
    const HWND w = panel->window();
    ASSERT_TRUE(pump([&] { return MIRLTESKPanel_100::ready(engine.snapshot()); }));
    POINT over{int(centre(kSampleBox).x), int(centre(kSampleBox).y)};
    ClientToScreen(w, &over);
    ASSERT_TRUE(SetCursorPos(over.x, over.y));
    pump([] { return false; }, 0.05);

    // No button is really down: the drag drops where it starts.
    const Point from = centre(kDragOut);
    PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at(from));
    PostMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, at({from.x - 10, from.y}));
    ASSERT_TRUE(pump([&] {
        const Snapshot s = engine.snapshot();
        return s.source && s.source->name.rfind("MIRL TESK 1.0-", 0) == 0;
    }));
    EXPECT_FALSE(panel->panel()._over) << "the drop border goes with the drop";
    EXPECT_NE(GetCapture(), w);
    const std::string exported = engine.snapshot().source->name;
    if (const auto music = musicFolder()) {
        const std::string folder = *music + "\\MIRL TESK 1.0 Exports";
        EXPECT_TRUE(DeleteFileW(wide(folder + "\\" + exported).c_str()));
        RemoveDirectoryW(wide(folder).c_str()); // when nothing else is there
    }

    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::string text = narrow(temp) + "tesk-not-a-sound.txt";
    const HANDLE f = CreateFileW(wide(text).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, "hello", 5, &written, nullptr);
    CloseHandle(f);
    EXPECT_TRUE(win::dragFile(text));
    EXPECT_EQ(panel->panel()._notice, "Choose a readable WAV or AIFF file.");
    EXPECT_EQ(engine.snapshot().source->name, exported);
    DeleteFileW(wide(text).c_str());
}

// Opening and closing leaves no window, no class and no GDI or user object,
// and OLE is balanced on the thread.
TEST_F(WindowTest, OpensAndClosesAHundredTimesLeavingNothing) {
    const HANDLE self = GetCurrentProcess();
    const HRESULT com = comState();
    auto panel = open();
    ASSERT_TRUE(panel->valid());
    ASSERT_TRUE(pump([&] { return panel->frames() > 0; }));
    const std::wstring name = PanelWindow::className();
    wchar_t module[32];
    std::swprintf(module, std::size(module), L"%p", static_cast<void*>(GetModuleHandleW(nullptr)));
    EXPECT_NE(name.find(module), std::wstring::npos) << "made unique with the module";
    panel.reset();
    pump([] { return false; }, 0.05);
    const DWORD gdi = GetGuiResources(self, GR_GDIOBJECTS);
    const DWORD user = GetGuiResources(self, GR_USEROBJECTS);
    std::printf("GDI objects %lu, user objects %lu before\n", gdi, user);

    for (int i = 0; i < 100; ++i) {
        panel = open(i % 2 ? 1 : 1.5);
        ASSERT_TRUE(panel->valid());
        panel->panel().prompt(kSeed); // the keyboard
        panel->panel().tick();        // the refresh timer
        if (i % 10 == 0) {
            // A picture now and then (Wine's Direct2D takes a tenth of a second for one).
            UpdateWindow(panel->window());
            EXPECT_GT(panel->frames(), 0u);
        }
        EXPECT_EQ(children(top), 1);
        panel.reset();
    }
    pump([] { return false; }, 0.05);
    EXPECT_EQ(children(top), 0);
    EXPECT_EQ(PanelWindow::className(), L"");
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), name.c_str(), &c));
    EXPECT_EQ(GetGuiResources(self, GR_GDIOBJECTS), gdi);
    EXPECT_EQ(GetGuiResources(self, GR_USEROBJECTS), user);
    std::printf("GDI objects %lu, user objects %lu after\n", GetGuiResources(self, GR_GDIOBJECTS),
                GetGuiResources(self, GR_USEROBJECTS));
    // The thread's OLE was ours to close: COM on the thread is as it was
    // (ctest runs each test in a process of its own, where it was off).
    EXPECT_EQ(comState(), com);
}

// The host may destroy its window, ours with it, before it closes the editor.
TEST_F(WindowTest, TheHostsWindowGoingFirstLeavesNothing) {
    auto panel = open();
    ASSERT_TRUE(panel->valid());
    panel->panel().prompt(kTempo);
    ASSERT_TRUE(pump([&] { return GetFocus() == panel->window(); }));
    ASSERT_TRUE(DestroyWindow(top));
    host.window = nullptr;
    EXPECT_EQ(panel->window(), nullptr);
    panel->repaint();
    panel->setScale(2);
    panel->panel().tick();
    EXPECT_TRUE(panel->hostKey(0, 6, 0)); // the interface's Escape, with no window to focus
    EXPECT_FALSE(panel->panel()._prompt.open());
    panel.reset();
    EXPECT_EQ(PanelWindow::className(), L"");
}

// The live window's pixels, read from its DC, against the same panel drawn
// offscreen: every cell of 16 x 16 points has the offscreen median colour
// (within 2), at both scales and after a change of scale.
TEST_F(WindowTest, TheLiveWindowShowsThePanelAtEachScale) {
    auto panel = open(1);
    ASSERT_TRUE(panel->valid());
    // The test's window shows 1.25 at most on the virtual screen: 2 is printed.
    for (const double scale : {1.0, 1.25, 2.0}) {
        SCOPED_TRACE(scale);
        panel->setScale(scale);
        RECT r{};
        GetClientRect(panel->window(), &r);
        const int width = int(940 * scale), height = int(672 * scale);
        EXPECT_EQ(r.right, width);
        EXPECT_EQ(r.bottom, height);
        const uint64_t drawn = panel->frames();
        InvalidateRect(panel->window(), nullptr, FALSE);
        ASSERT_TRUE(pump([&] { return panel->frames() > drawn; }));

        const std::vector<uint32_t> live = capture(panel->window(), width, height, scale > 1.5);
        ASSERT_EQ(live.size(), size_t(width) * size_t(height));
        Image offscreen(940, 672, scale);
        ASSERT_TRUE(offscreen.valid());
        ASSERT_TRUE(offscreen.draw([&](Canvas& canvas) {
            panel->panel().draw(canvas, {0, 0, 940, 672});
        }));
        std::vector<uint32_t> expected(live.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                expected[size_t(y) * size_t(width) + size_t(x)] = offscreen.pixel(x, y) & 0xFFFFFF;

        const int cell = int(16 * scale);
        int worst = 0, faults = 0;
        for (int y = 0; y + cell <= height; y += cell)
            for (int x = 0; x + cell <= width; x += cell) {
                const int d =
                    distance(median(live, width, x, y, cell), median(expected, width, x, y, cell));
                worst = std::max(worst, d);
                if (d > 2 && ++faults <= 5)
                    ADD_FAILURE() << "cell at " << x / scale << ", " << y / scale
                                  << " pt: " << std::hex << median(live, width, x, y, cell)
                                  << " against " << median(expected, width, x, y, cell);
            }
        std::printf("scale %g: the largest difference of a cell's median is %d\n", scale, worst);
        // The panel's background where nothing is drawn over it.
        EXPECT_EQ(median(live, width, int(2 * scale), int(2 * scale), int(4 * scale)), 0x131518u);
    }
}

} // namespace
} // namespace tl
