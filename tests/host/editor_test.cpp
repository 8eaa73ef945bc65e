// The editor in a host of our own on an X server: attached to a parent window,
// drawn, clicked and typed into through xdotool, scaled, opened and closed.
#include <dirent.h>
#include <unistd.h>

#include <set>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/editor.hpp"
#include "support/xserver.hpp"
#include "x11_host.hpp"

namespace {

using host::HostFrame;
using host::Parent;
using host::PollLoop;
using host::UnitRef;
using std::chrono::milliseconds;

// A failed start leaves its reason in the error text, which SetUp checks before any test body
// runs.
xtest::Server& server = xtest::server();

constexpr uint32_t kInk = 0x131518;    // the background
constexpr uint32_t kAccent = 0xD1F879; // GYRATE's fill
// Positions in the panel at scale 1. The first is both the pixel read to tell that the panel is on
// screen and the place clicked to press GYRATE; at scale 2 it becomes 1670, 1260.
constexpr int kGyrateX = 835, kGyrateY = 630;
constexpr int kBackgroundX = 8, kBackgroundY = 330;

// The cast is unchecked, so it holds only for views obtained from a unit's view("editor").
tlvst::Editor* editorOf(mv::View* view) {
    return static_cast<tlvst::Editor*>(view);
}

// What each open descriptor refers to, so a failure names the one left open.
std::multiset<std::string> openDescriptors() {
    // A multiset, because several descriptors can refer to one target, such as a terminal open as
    // input, output and error, and each has to count.
    std::multiset<std::string> open;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            // readlink writes no terminator. The buffer starts zeroed and the call gets one byte
            // less than its size, so the last byte stays zero and the text always ends.
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            // The listing's own descriptor is a different one each time.
            if (n > 0 && std::string(target).rfind("/proc/", 0) != 0) open.insert(target);
        }
        closedir(d);
    }
    return open;
}

// Copies the patch while holding the engine's lock and lets go on return, so a test compares a
// consistent snapshot and never holds the lock while the loop runs.
tl::Patch patchOf(tl::Engine& engine) {
    std::lock_guard<std::mutex> held(engine.lock);
    return engine.patch;
}

// Each test gets a new parent window, loop and frame, all with a count of one. A test has to drop
// its views before it ends, since a view keeps a reference to the frame and may have handlers in
// the loop.
class Editor : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.error.empty()) << server.error;
        ASSERT_NE(parent.display, nullptr) << "cannot open the display " << std::getenv("DISPLAY");
    }

    // A new editor of `unit`, with the test's frame.
    mv::View* open(UnitRef& unit) {
        // The caller owns the one reference that comes with the view and has to drop it. A null
        // view is passed on unchanged for the test to notice.
        mv::View* view = unit->view("editor");
        if (view) view->frame(&frame);
        return view;
    }

    // Runs the loop until the editor has drawn and the X server shows it.
    bool shown(mv::View* view) {
        // The frame count alone says that the editor has drawn, not that the server has put it on
        // screen, so the pixel is read back as well. The count is tested first, which avoids a
        // round trip to the server before anything is drawn.
        return loop.runUntil([&] {
            tlvst::Editor* e = editorOf(view);
            return e->panel && e->panel->frames() > 0 &&
                   parent.pixel(kGyrateX, kGyrateY) == kAccent;
        });
    }

    // xdotool against the editor's window, in its pixels; then runs the loop
    // until the click has done what `done` looks for.
    void click(int x, int y, const std::function<bool()>& done) {
        // A failed ASSERT leaves this helper only, not the test that called it. Tests that cannot
        // go on without the click's effect therefore check for it again afterwards.
        ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(parent.child()),
                           std::to_string(x), std::to_string(y), "click", "1"}),
                  0);
        EXPECT_TRUE(loop.runUntil(done)) << "the click at " << x << ", " << y << " did nothing";
    }
    // The returned function keeps the view pointer by value, so it may outlive this call but not
    // the view.
    static std::function<bool()> prompting(mv::View* view) {
        return [view] { return editorOf(view)->panel->panel()._prompt.open(); };
    }
    int xdotool(const std::vector<std::string>& args) {
        // Only -1 is reported here; any other status goes back to the caller, which compares it
        // with 0.
        int status = xtest::xdotool(args);
        EXPECT_NE(status, -1) << "xdotool is not installed (scripts/setup.sh installs it)";
        return status;
    }

    bool nothingRegistered() const { return loop.fds.empty() && loop.timers.empty(); }

    // Members are destroyed in reverse order, so the frame goes before the loop it points to. Keep
    // the loop declared ahead of the frame.
    Parent parent;
    PollLoop loop;
    HostFrame frame{&loop};
};

// Nothing is attached in this test, so every answer here has to come from a view that has no
// window yet.
TEST_F(Editor, AnswersAsAFixedSizeX11View) {
    UnitRef unit;
    mv::View* view = open(unit);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->platform("X11EmbedWindowID"), mv::kResultTrue);
    EXPECT_EQ(view->platform("NSView"), mv::kResultFalse);
    EXPECT_EQ(view->platform(nullptr), mv::kResultFalse);

    void* scale = nullptr;
    ASSERT_EQ(view->query(mv::scaleID, &scale), mv::kResultOk);
    // Both sides are compared as ContentScale pointers, since with several base classes that face
    // may lie at another address than the View. The successful query added a reference; without
    // the dropRef below, the last dropRef of the test would return 1 instead of 0.
    EXPECT_EQ(static_cast<mv::ContentScale*>(scale),
              static_cast<mv::ContentScale*>(editorOf(view)));
    static_cast<mv::ContentScale*>(scale)->dropRef();
    // Starts out non-null, so the later null proves that a refused query clears the result.
    void* none = &scale;
    EXPECT_EQ(view->query(mv::frameID, &none), mv::kNoInterface);
    EXPECT_EQ(none, nullptr);

    mv::Bounds r{};
    EXPECT_EQ(view->size(&r), mv::kResultOk);
    EXPECT_EQ(r.right, 940);
    EXPECT_EQ(r.bottom, 672);
    // Only the extent counts, not the place: 950 - 10 is 940 and 692 - 20 is 672, so the moved
    // bounds pass, while a width of 941 fails. constrain keeps the left and top corner and sets
    // the far one, here 10 + 940 and 20 + 672.
    mv::Bounds wrong{0, 0, 941, 672}, moved{10, 20, 950, 692}, loose{10, 20, 0, 0};
    EXPECT_EQ(view->resize(&wrong), mv::kResultFalse);
    EXPECT_EQ(view->resize(&moved), mv::kResultOk);
    EXPECT_EQ(view->constrain(&loose), mv::kResultOk);
    EXPECT_EQ(loose.right, 950);
    EXPECT_EQ(loose.bottom, 692);
    EXPECT_EQ(view->resizable(), mv::kResultFalse);
    EXPECT_EQ(view->wheel(1), mv::kResultFalse);
    EXPECT_EQ(view->keyDown(u'1', 0, 0), mv::kResultFalse);
    EXPECT_EQ(view->detach(), mv::kResultOk); // never attached

    // Zero means that the test held the last reference, so the view is gone and must have let go
    // of the frame by the next line.
    EXPECT_EQ(view->dropRef(), 0u);
    EXPECT_EQ(frame.refs, 1) << "the frame is released with the view";
    EXPECT_EQ(unit->refCount.load(), 1);
}

TEST_F(Editor, RefusesAndCreatesNothingWithoutARunLoopOrOffTheMainThread) {
    UnitRef unit;
    // Made without open(), so no frame is set yet. From here each attach lacks one condition while
    // the others that can be met are met, and the checks at the end cover them all together.
    mv::View* view = unit->view("editor");
    EXPECT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultFalse) << "no frame";

    // This frame has no loop to offer. Its count goes from 1 to 2 when the view takes it, and a
    // failed attach must neither add to that nor give it back.
    HostFrame bare(nullptr);
    view->frame(&bare);
    EXPECT_EQ(bare.refs, 2) << "the frame is kept";
    EXPECT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultFalse) << "no run loop";
    EXPECT_EQ(bare.refs, 2);

    view->frame(&frame);
    EXPECT_EQ(bare.refs, 1) << "a replaced frame is released";
    EXPECT_EQ(view->attach(parent.id(), "NSView"), mv::kResultFalse);
    EXPECT_EQ(view->attach(nullptr, "X11EmbedWindowID"), mv::kResultFalse);
    // Starts as success, so only a real refusal can make the check pass. The thread is joined at
    // once, which also orders its write before the read.
    mv::Result off = mv::kResultOk;
    std::thread([&] { off = view->attach(parent.id(), "X11EmbedWindowID"); }).join();
    EXPECT_EQ(off, mv::kResultFalse) << "off the main thread";

    EXPECT_TRUE(parent.children().empty());
    EXPECT_TRUE(nothingRegistered());
    EXPECT_EQ(loop.refs, 1);
    view->dropRef();
    EXPECT_EQ(frame.refs, 1);
}

TEST_F(Editor, DrawsThePanelOnTheHostLoopAndRemovesEverything) {
    UnitRef unit;
    mv::View* view = open(unit);
    ASSERT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk);
    EXPECT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultFalse) << "a second attach";
    EXPECT_EQ(parent.children().size(), 1u);
    EXPECT_EQ(parent.childSize(), std::make_pair(940, 672));
    ASSERT_EQ(loop.fds.size(), 1u);
    ASSERT_EQ(loop.timers.size(), 1u);
    // 42 ms between ticks is close to 24 a second.
    EXPECT_EQ(loop.timers[0].ms, 42u);

    ASSERT_TRUE(shown(view)) << std::hex << parent.pixel(kGyrateX, kGyrateY);
    EXPECT_EQ(parent.pixel(kBackgroundX, kBackgroundY), kInk);
    // Waiting for several ticks shows that the timer repeats and does not fire just once.
    ASSERT_TRUE(loop.runUntil([&] { return loop.ticks >= 3; }));

    // Covered and uncovered: the window is repainted from its back buffer.
    const uint64_t frames = editorOf(view)->panel->frames();
    {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        // The cover spans x 700 to 999 and y 580 to 679 in the parent, so it hides the sampled
        // pixel at 835, 630.
        Window cover =
            XCreateWindow(parent.display, parent.window, 700, 580, 300, 100, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        XMapRaised(parent.display, cover);
        // Makes the server carry out the mapping before the destroy request is sent, so the cover
        // has really been up when its removal exposes the editor.
        XSync(parent.display, False);
        XDestroyWindow(parent.display, cover);
        XSync(parent.display, False);
    }
    EXPECT_TRUE(loop.runUntil([&] { return parent.pixel(kGyrateX, kGyrateY) == kAccent; }));
    // Two frames are allowed for ordinary timer drawing while the loop ran; a full redraw for each
    // expose would go beyond that.
    EXPECT_LE(editorOf(view)->panel->frames() - frames, 2u) << "exposes draw from the back buffer";

    EXPECT_EQ(view->detach(), mv::kResultOk);
    EXPECT_TRUE(parent.children().empty());
    EXPECT_TRUE(nothingRegistered());
    EXPECT_EQ(loop.insideOwnCallback, 0);
    EXPECT_EQ(frame.refs, 1) << "removed releases the frame";
    EXPECT_EQ(loop.refs, 1);
    view->dropRef();
    EXPECT_EQ(unit->refCount.load(), 1);
}

TEST_F(Editor, ClicksDragsAndTypedTempoReachTheEngine) {
    UnitRef unit;
    ASSERT_TRUE(host::waitForLoop(unit->engine));
    mv::View* view = open(unit);
    ASSERT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk);
    ASSERT_TRUE(shown(view));
    const tl::Patch before = patchOf(unit->engine);
    const Window child = parent.child();

    // Picks 2 when the mode is 1 and otherwise 1, so the click always has a change to make. The
    // buttons lie 116 pixels apart: style 1 is clicked at x = 2436 - 1868 + 57 = 625 and style 2
    // at 741.
    const int style = before.mode == 1 ? 2 : 1; // a style button other than the current one
    click(116 * (20 + style) - 1868 + 57, 97,
          [&] { return patchOf(unit->engine).mode == uint32_t(style); });
    EXPECT_EQ(patchOf(unit->engine).mode, uint32_t(style));

    // Up 60 pixels on the first dial.
    const float dial = patchOf(unit->engine).dials[0];
    // 135 pixels cover the dial's whole range, so 60 pixels add about 0.444: a dial at 0.5 ends
    // near 0.944, and one at 0.7 stops at 1.
    const double dragged = std::fmin(1.0, dial + 60 / 135.0);
    // The pointer goes from 400 to 340 in two moves of 30, which together have to count as 60 and
    // not more.
    ASSERT_EQ(
        xdotool({"mousemove", "--window", std::to_string(child), "97", "400", "mousedown", "1",
                 "mousemove", "--window", std::to_string(child), "97", "370", "mousemove",
                 "--window", std::to_string(child), "97", "340", "mouseup", "1"}),
        0);
    EXPECT_TRUE(
        loop.runUntil([&] { return std::fabs(patchOf(unit->engine).dials[0] - dragged) <= 1e-4; }));
    // Repeats the condition just waited for, because a failure here prints the value reached.
    EXPECT_NEAR(patchOf(unit->engine).dials[0], dragged, 1e-4);

    const Window focusBefore = parent.focus();
    click(477, 34, prompting(view)); // the tempo field
    ASSERT_TRUE(editorOf(view)->panel->panel()._prompt.open());
    EXPECT_EQ(parent.focus(), child) << "the prompt takes the keyboard";
    // Without a window argument the keys go to whichever window has the focus, so this depends on
    // the prompt having taken it.
    ASSERT_EQ(xdotool({"type", "--delay", "20", "96.125"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(loop.runUntil([&] { return !editorOf(view)->panel->panel()._prompt.open(); }));
    // The entry is rounded to two decimals, with the half going up: 96.125 becomes 96.13.
    EXPECT_DOUBLE_EQ(patchOf(unit->engine).tempo, 96.13);
    EXPECT_EQ(parent.focus(), focusBefore) << "and gives it back";

    view->detach();
    view->dropRef();
}

TEST_F(Editor, KeysForwardedByTheHostEditTheOpenPromptOnly) {
    UnitRef unit;
    mv::View* view = open(unit);
    ASSERT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk);
    ASSERT_TRUE(shown(view));
    // With no prompt open both calls are refused, which leaves the key to the host.
    EXPECT_EQ(view->keyDown(u'1', 0, 0), mv::kResultFalse);
    EXPECT_EQ(view->keyUp(u'1', 0, 0), mv::kResultFalse);

    click(477, 34, prompting(view));
    ASSERT_TRUE(editorOf(view)->panel->panel()._prompt.open());
    // The x is accepted into the text like the digits, so the prompt does not filter it here; the
    // next key removes it.
    for (char16_t c : std::u16string(u"133.5x"))
        EXPECT_EQ(view->keyDown(c, 0, 0), mv::kResultTrue);
    EXPECT_EQ(view->keyDown(0, 1, 0), mv::kResultTrue); // back: the x goes
    EXPECT_EQ(view->keyUp(0, 1, 0), mv::kResultTrue);
    EXPECT_EQ(editorOf(view)->panel->panel()._prompt.text, "133.5");
    // The caret goes to 0, then 1, and delete takes the first 3 of "133.5" after the 1. Typing 4
    // there gives "143.5", and the 2 typed at the end gives "143.52".
    EXPECT_EQ(view->keyDown(0, 10, 0), mv::kResultTrue); // home
    EXPECT_EQ(view->keyDown(0, 13, 0), mv::kResultTrue); // right
    EXPECT_EQ(view->keyDown(0, 22, 0), mv::kResultTrue); // delete: "13.5"
    EXPECT_EQ(view->keyDown(u'4', 0, 0), mv::kResultTrue);
    EXPECT_EQ(view->keyDown(0, 9, 0), mv::kResultTrue); // end
    EXPECT_EQ(view->keyDown(u'2', 0, 0), mv::kResultTrue);
    EXPECT_EQ(editorOf(view)->panel->panel()._prompt.text, "143.52");
    EXPECT_EQ(view->keyDown(0, 4, 0), mv::kResultTrue); // return
    EXPECT_FALSE(editorOf(view)->panel->panel()._prompt.open());
    EXPECT_DOUBLE_EQ(patchOf(unit->engine).tempo, 143.52);
    EXPECT_EQ(view->keyDown(u'1', 0, 0), mv::kResultFalse);

    // Escape from the host cancels; Shift extends, Control selects all.
    click(477, 34, prompting(view));
    // Refers to the live prompt, so the checks below see each key's effect without fetching it
    // again. It must not be used after the view is dropped.
    const tl::Prompt& f = editorOf(view)->panel->panel()._prompt;
    ASSERT_TRUE(f.open());
    constexpr int16_t kShift = 1 << 0, kControl = 1 << 3;
    EXPECT_EQ(view->keyDown(0, 10, 0), mv::kResultTrue);      // home
    EXPECT_EQ(view->keyDown(0, 13, kShift), mv::kResultTrue); // shift right
    EXPECT_EQ(f.caret, 1u);
    EXPECT_EQ(f.anchor, 0u);
    // Selecting all puts the anchor at 0 and the caret at the end, 6 for "143.52". That text also
    // shows that the reopened prompt starts from the tempo just entered.
    EXPECT_EQ(view->keyDown(u'a', 0, kControl), mv::kResultTrue);
    EXPECT_EQ(f.anchor, 0u);
    EXPECT_EQ(f.caret, f.text.size());
    EXPECT_EQ(f.text, "143.52"); // the shortcut typed nothing
    EXPECT_EQ(view->keyDown(0, 6, 0), mv::kResultTrue);
    EXPECT_FALSE(editorOf(view)->panel->panel()._prompt.open());
    view->detach();
    view->dropRef();
}

TEST_F(Editor, ContentScaleTwoDoublesTheWindowAndTellsTheFrame) {
    UnitRef unit;
    mv::View* view = open(unit);
    ASSERT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk);
    ASSERT_TRUE(shown(view));
    // The factor is set on an attached view, so the existing window has to be resized in place.
    auto* scale = static_cast<mv::ContentScale*>(editorOf(view));
    EXPECT_EQ(scale->setContentScaleFactor(2), mv::kResultOk);
    // The refused factors have to leave the scale at 2, which the sizes below confirm. The single
    // entry in frame.resized shows that they told the frame nothing either.
    EXPECT_EQ(scale->setContentScaleFactor(NAN), mv::kInvalidArgument);
    EXPECT_EQ(scale->setContentScaleFactor(0), mv::kInvalidArgument);

    EXPECT_EQ(parent.childSize(), std::make_pair(1880, 1344));
    mv::Bounds r{};
    view->size(&r);
    EXPECT_EQ(r.right, 1880);
    EXPECT_EQ(r.bottom, 1344);
    ASSERT_EQ(frame.resized.size(), 1u);
    EXPECT_EQ(frame.resized[0].right, 1880);
    EXPECT_EQ(frame.resized[0].bottom, 1344);
    // The size that was right at scale 1 is now refused, since resize accepts only the current
    // extent.
    mv::Bounds old{0, 0, 940, 672};
    EXPECT_EQ(view->resize(&old), mv::kResultFalse);
    EXPECT_TRUE(loop.runUntil([&] {
        return parent.pixel(2 * kGyrateX, 2 * kGyrateY) == kAccent &&
               parent.pixel(2 * kBackgroundX, 2 * kBackgroundY) == kInk;
    }));

    // A press at scale 2 lands in panel points.
    click(2 * 477, 2 * 34, prompting(view));
    EXPECT_TRUE(editorOf(view)->panel->panel()._prompt.open());
    view->detach();
    view->dropRef();
}

TEST_F(Editor, AHundredOpenCloseCyclesLeaveNothingBehind) {
    UnitRef unit;
    // Taken after the unit and the display exist, so what they already hold open is in both
    // counts.
    const auto descriptors = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        mv::View* view = open(unit);
        ASSERT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk) << i;
        // Every tenth round runs for 50 ms, longer than the 42 ms timer, so a tick can happen; the
        // others close almost at once, before the editor has had time to settle.
        loop.run(milliseconds(i % 10 == 0 ? 50 : 0));
        if (i % 2 == 0) view->detach(); // else released while attached
        view->dropRef();
        ASSERT_TRUE(nothingRegistered()) << i;
    }
    EXPECT_TRUE(parent.children().empty());
    const auto after = openDescriptors();
    // Names each target open more often than before, once for every descriptor on it now: one open
    // once before and twice after is listed twice.
    std::string extra;
    for (const std::string& d : after)
        if (after.count(d) > descriptors.count(d)) extra += " " + d;
    EXPECT_EQ(after.size(), descriptors.size()) << "left open:" << extra;
    EXPECT_EQ(frame.refs, 1);
    EXPECT_EQ(loop.refs, 1);
    EXPECT_EQ(loop.insideOwnCallback, 0);
    EXPECT_EQ(unit->refCount.load(), 1);
}

TEST_F(Editor, TwoEditorsAtOnceEachHaveTheirOwnWindowAndTimer) {
    UnitRef one, two;
    ASSERT_TRUE(host::waitForLoop(two->engine));
    mv::View* a = open(one);
    mv::View* b = open(two);
    mv::View* again = open(two); // one instance opened twice
    ASSERT_EQ(a->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk);
    ASSERT_EQ(b->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk);
    ASSERT_EQ(again->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk);
    EXPECT_EQ(parent.children().size(), 3u);
    EXPECT_EQ(loop.fds.size(), 3u);
    EXPECT_EQ(loop.timers.size(), 3u);
    ASSERT_TRUE(loop.runUntil([&] {
        return editorOf(a)->panel->frames() > 0 && editorOf(b)->panel->frames() > 0 &&
               editorOf(again)->panel->frames() > 0;
    }));

    // The last window made is on top: its GYRATE changes the second instance only.
    const uint32_t seedOne = patchOf(one->engine).seed, seedTwo = patchOf(two->engine).seed;
    click(kGyrateX, kGyrateY, [&] { return patchOf(two->engine).seed != seedTwo; });
    EXPECT_NE(patchOf(two->engine).seed, seedTwo);
    EXPECT_EQ(patchOf(one->engine).seed, seedOne);

    // One view goes by its last reference and the other by detach, and both ways have to remove
    // their own timer only: three become one.
    again->dropRef(); // released while attached
    b->detach();
    EXPECT_EQ(loop.timers.size(), 1u);
    // Counted after the other two are closed. Moving the playhead gives the first editor something
    // new to show, so a higher count means that its timer survived.
    const uint64_t frames = editorOf(a)->panel->frames();
    a->focus(1);
    one->engine.playhead.store(0.25f);
    EXPECT_TRUE(loop.runUntil([&] { return editorOf(a)->panel->frames() > frames; }))
        << "the remaining editor still runs";
    a->detach();
    a->dropRef();
    b->dropRef();
    EXPECT_TRUE(nothingRegistered());
    EXPECT_TRUE(parent.children().empty());
}

TEST_F(Editor, StaysOpenWhileAnotherThreadProcesses) {
    UnitRef unit;
    // A block of 256 frames at 48000 lasts about 5.3 ms, so the 5 ms sleep in the thread below
    // runs near real time.
    mv::Setup setup{0, mv::kSample32, 256, 48000};
    ASSERT_EQ(unit->setup(&setup), mv::kResultOk);
    unit->activate(1);
    unit->run(1);
    // The block carries no transport and no notes, so the preview is what gives the unit something
    // to play.
    unit->engine.preview.store(true);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<size_t> written{0};
    std::thread audio([&] {
        host::Block block(256);
        while (!stop.load()) {
            unit->process(&block.data);
            // The block is not refilled between rounds, so samples once written are counted again
            // each time. The total tells only whether the unit has written at all.
            written += block.written();
            ++blocks;
            std::this_thread::sleep_for(milliseconds(5));
        }
    });

    mv::View* view = open(unit);
    ASSERT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk);
    ASSERT_TRUE(shown(view));
    for (int i = 0; i < 3; ++i) {
        // Read anew each round, so every click has to bring a seed different from the one before
        // it.
        const uint32_t seed = patchOf(unit->engine).seed;
        click(kGyrateX, kGyrateY, [&] { return patchOf(unit->engine).seed != seed; });
    }
    EXPECT_TRUE(loop.runUntil([&] { return blocks.load() > 100 && written.load() > 0; }));
    // The view is closed while the other thread is still processing; stopping that thread first
    // would take the overlap out of the test.
    view->detach();
    EXPECT_FALSE(unit->engine.preview.load()) << "closing the panel stops its preview";
    stop = true;
    audio.join();
    view->dropRef();
    EXPECT_GT(blocks.load(), 50);
    EXPECT_GT(written.load(), 0u);
    // Only after the join, so no process call can run while the unit is stopped. The order is the
    // reverse of the start.
    unit->run(0);
    unit->activate(0);
}

TEST_F(Editor, ClosingDuringADialDragOrAPromptLeavesNothingRunning) {
    UnitRef unit;
    // The first round closes in the middle of a drag, the second with a prompt open, both on the
    // same unit.
    for (bool prompt : {false, true}) {
        mv::View* view = open(unit);
        ASSERT_EQ(view->attach(parent.id(), "X11EmbedWindowID"), mv::kResultOk);
        ASSERT_TRUE(shown(view));
        const std::string child = std::to_string(parent.child());
        const Window focusBefore = parent.focus();
        if (prompt) {
            click(477, 34, prompting(view));
            ASSERT_EQ(parent.focus(), parent.child());
        } else {
            // The button stays down after a move of 20 pixels, so the drag is still going on when
            // the view is dropped.
            ASSERT_EQ(xdotool({"mousemove", "--window", child, "97", "400", "mousedown", "1",
                               "mousemove", "--window", child, "97", "380"}),
                      0);
            EXPECT_TRUE(
                loop.runUntil([&] { return editorOf(view)->panel->panel()._dragging != 0; }));
            ASSERT_NE(editorOf(view)->panel->panel()._dragging, 0);
        }
        view->dropRef(); // the host closes the editor without removed
        EXPECT_TRUE(nothingRegistered());
        EXPECT_TRUE(parent.children().empty());
        // In the prompt round the editor's window had the keyboard, so closing has to hand it
        // back.
        EXPECT_EQ(parent.focus(), focusBefore);
        // The release comes after the window is gone; without it the button would still be down in
        // the next round.
        if (!prompt) {
            ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
        }
        // Gives a leftover callback the chance to run against the freed view, where it would show.
        loop.run(milliseconds(50));
    }
    EXPECT_EQ(frame.refs, 1);
    EXPECT_EQ(unit->refCount.load(), 1);
}

} // namespace
