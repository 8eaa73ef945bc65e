// The panel's window among other clients: one that sends it events of its own
// making (only what the server reports counts), a host that destroys its window
// before we hear of it, and a host whose own connection's errors must keep
// reaching the host's handler while ours never do.
#include "engine/probe.hpp" // before Xlib, whose macros clash with their names
#include "linux/window.hpp"
#include "support/xserver.hpp"
#include "tests/linux/poll_loop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

namespace tl {
namespace {

[[maybe_unused]] xtest::Server& kServer = xtest::server();

std::atomic<int> hostErrors{0};

int hostHandler(Display*, XErrorEvent*) {
    ++hostErrors;
    return 0;
}

class Neighbours : public ::testing::Test {
  protected:
    Engine engine{false};
    test::PollLoop loop;
    Display* peer = nullptr;
    Window parent = 0;
    std::unique_ptr<PanelWindow> panel;

    void SetUp() override {
        ASSERT_EQ(xtest::server().error, "");
        ASSERT_TRUE(settle(engine));
        peer = XOpenDisplay(nullptr);
        ASSERT_NE(peer, nullptr) << "cannot open the display";
        parent = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1000, 700, 0, 0, 0);
        XMapWindow(peer, parent);
        XSync(peer, False);
        panel = std::make_unique<PanelWindow>(parent, loop, 1.0, &engine, nullptr);
        ASSERT_TRUE(panel->valid());
        ASSERT_TRUE(loop.run([&] { return panel->frames() > 0; }, 10));
    }
    void TearDown() override {
        panel.reset();
        if (peer) XCloseDisplay(peer);
    }
    // True when a repaint reaches the window again.
    bool draws() {
        const uint64_t before = panel->frames();
        panel->repaint();
        return loop.run([&] { return panel->frames() > before; }, 5);
    }
};

TEST_F(Neighbours, ForgedClipboardAnswersTouchNoPropertyOfOurs) {
    const Window child = panel->window();
    const Atom aware = XInternAtom(peer, "XdndAware", False);
    auto hasAware = [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(peer, child, aware, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        if (data) XFree(data);
        return type != None;
    };
    ASSERT_TRUE(hasAware());
    // Our own drop-target property, and an atom that does not exist.
    for (Atom property : {aware, Atom(0x7ffffff0)}) {
        XEvent e{};
        e.type = SelectionNotify;
        e.xselection.requestor = child;
        e.xselection.selection = XInternAtom(peer, "CLIPBOARD", False);
        e.xselection.target = XInternAtom(peer, "UTF8_STRING", False);
        e.xselection.property = property;
        e.xselection.time = CurrentTime;
        XSendEvent(peer, child, False, NoEventMask, &e);
        XSync(peer, False);
        EXPECT_TRUE(draws());
        EXPECT_TRUE(hasAware()) << "a forged answer deleted a property of the window";
    }
}

// The text of `property` on `window`, as the peer reads it; nothing when unset.
std::optional<std::string> propertyOf(Display* d, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1 << 16, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    std::optional<std::string> text;
    if (type != None && data) text = std::string(reinterpret_cast<char*>(data), count * format / 8);
    if (data) XFree(data);
    return text;
}

// A requestor may have its answer only on a window of its own: one that names
// ours, the program's top-level or the root is refused, the property untouched.
TEST_F(Neighbours, ClipboardRequestsNamingOurWindowsOrTheRootAreRefused) {
    panel->guard(parent); // as the program's top-level
    panel->copyText("42");
    const Window root = DefaultRootWindow(peer), child = panel->window();
    const Atom selection = XInternAtom(peer, "CLIPBOARD", False);
    const Atom protocols = XInternAtom(peer, "WM_PROTOCOLS", False);
    const Atom resources = XInternAtom(peer, "RESOURCE_MANAGER", False);
    const Atom aware = XInternAtom(peer, "XdndAware", False);
    Atom remove = XInternAtom(peer, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(peer, parent, &remove, 1);
    const char* settings = "Xft.dpi:\t96\n";
    XChangeProperty(peer, root, resources, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(settings), int(strlen(settings)));
    XSync(peer, False);
    const struct {
        Window requestor;
        Atom property;
    } forged[] = {{parent, protocols}, {root, resources}, {child, aware}};
    std::vector<std::optional<std::string>> before;
    for (const auto& f : forged) {
        before.push_back(propertyOf(peer, f.requestor, f.property));
        for (const char* target : {"TARGETS", "UTF8_STRING"})
            XConvertSelection(peer, selection, XInternAtom(peer, target, False), f.property,
                              f.requestor, CurrentTime);
    }
    // Then a request on a window of the peer's own, answered after those.
    const Window mine = XCreateSimpleWindow(peer, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom into = XInternAtom(peer, "TESK_INTO", False);
    XConvertSelection(peer, selection, XInternAtom(peer, "UTF8_STRING", False), into, mine,
                      CurrentTime);
    XFlush(peer);
    int refused = 0;
    bool served = false;
    ASSERT_TRUE(loop.run([&] { return served; }, 10,
                         [&] {
                             XEvent e;
                             while (XCheckTypedEvent(peer, SelectionNotify, &e)) {
                                 if (e.xselection.requestor == mine)
                                     served = e.xselection.property == into;
                                 else
                                     refused += e.xselection.property == None;
                             }
                         }));
    EXPECT_EQ(propertyOf(peer, mine, into), "42");
    EXPECT_EQ(refused, 2) << "the top-level's answers (the root's and ours reach nobody)";
    for (size_t i = 0; i < std::size(forged); ++i)
        EXPECT_EQ(propertyOf(peer, forged[i].requestor, forged[i].property), before[i]) << i;
    EXPECT_TRUE(draws());
}

// 100,000 requests and then a key: the key closes the prompt at once, the
// loop's timers keep their pace, and the requests are answered a slice a turn.
TEST_F(Neighbours, AFloodOfClipboardRequestsLeavesKeysAndTimersTheirTime) {
    panel->copyText("42");
    panel->panel().prompt(kSeed);
    const Window child = panel->window();
    const Atom selection = XInternAtom(peer, "CLIPBOARD", False);
    const Atom targets = XInternAtom(peer, "TARGETS", False);
    const Atom into = XInternAtom(peer, "TESK_INTO", False);
    const Window mine = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
    XSync(peer, False);
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    Clock::duration gap{};
    loop.every(5, [&] {
        gap = std::max(gap, Clock::now() - last);
        last = Clock::now();
    });
    for (int i = 0; i < 100000; ++i)
        XConvertSelection(peer, selection, targets, into, mine, CurrentTime);
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.window = child;
    key.xkey.root = DefaultRootWindow(peer);
    key.xkey.keycode = XKeysymToKeycode(peer, XK_Escape);
    key.xkey.same_screen = True;
    XSendEvent(peer, child, False, KeyPressMask, &key);
    XFlush(peer);
    const Clock::time_point sent = Clock::now();
    last = sent;
    gap = {};
    ASSERT_TRUE(loop.run([&] { return !panel->panel()._prompt.open(); }, 20));
    const double late = std::chrono::duration<double>(Clock::now() - sent).count();
    std::printf("Escape handled %.0f ms after the flood, the longest timer gap %.0f ms\n",
                late * 1000, std::chrono::duration<double, std::milli>(gap).count());
    // A frame or two here, while serving each request in turn took seconds;
    // generous for a loaded machine, and more so where the sanitizers' slow
    // allocator (full stacks for each of the X library's 100,000 events) runs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double kBound = 6;
#else
    constexpr double kBound = 1.5;
#endif
    EXPECT_LT(late, kBound);
    EXPECT_LT(std::chrono::duration<double>(gap).count(), kBound);
    EXPECT_TRUE(draws());
}

TEST_F(Neighbours, ForgedStructureEventsLeaveTheWindowDrawing) {
    const Window child = panel->window();
    for (int type : {UnmapNotify, DestroyNotify}) {
        SCOPED_TRACE(type == UnmapNotify ? "UnmapNotify" : "DestroyNotify");
        XEvent e{};
        e.type = type;
        e.xany.window = child; // the event window and the window, as the server reports them
        if (type == UnmapNotify)
            e.xunmap.window = child;
        else
            e.xdestroywindow.window = child;
        XSendEvent(peer, child, False, StructureNotifyMask, &e);
        XSync(peer, False);
        EXPECT_TRUE(draws()) << "the panel went blank";
        EXPECT_TRUE(panel->inWindow());
    }
    // What the server says still counts.
    XUnmapWindow(peer, child);
    XSync(peer, False);
    EXPECT_TRUE(loop.run([&] { return !panel->inWindow(); }, 5));
    XMapWindow(peer, child);
    XSync(peer, False);
    EXPECT_TRUE(loop.run([&] { return panel->inWindow(); }, 5));
    EXPECT_TRUE(draws());
}

TEST_F(Neighbours, AHostThatDestroysItsWindowFirstHearsNoErrorOfOurs) {
    hostErrors = 0;
    const XErrorHandler before = XSetErrorHandler(hostHandler);
    // Gone before the panel's connection has read the news: the resize and
    // the picture after it go to a window that no longer exists.
    XDestroyWindow(peer, parent);
    XSync(peer, False);
    panel->setScale(1.5);
    panel->cursor(Cursor::pointingHand);
    loop.run([&] { return !panel->inWindow(); }, 5);
    panel.reset();
    XSync(peer, False);
    XSetErrorHandler(before);
    EXPECT_EQ(hostErrors.load(), 0) << "an error of the panel's connection reached the host";
}

TEST(HostErrors, ReachTheHostsHandlerWhileTheWindowTrapsItsOwn) {
    ASSERT_EQ(xtest::server().error, "");
    hostErrors = 0;
    Engine engine{false};
    ASSERT_TRUE(settle(engine));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window parent =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1000, 700, 0, 0, 0);
    XSync(display, False);
    const XErrorHandler before = XSetErrorHandler(hostHandler);
    // The host's thread makes failing requests on a connection of its own
    // while windows come and go, each trapping errors of its own connection.
    std::atomic<bool> stop{false};
    int made = 0;
    std::thread host([&] {
        Display* own = XOpenDisplay(nullptr);
        if (!own) return;
        while (!stop) {
            XDeleteProperty(own, Window(0x7ffffff0), XA_PRIMARY); // no such window
            XSync(own, False);
            ++made;
        }
        XCloseDisplay(own);
    });
    int valid = 0;
    for (int i = 0; i < 20; ++i) {
        test::PollLoop loop;
        PanelWindow window(parent, loop, 1.0, &engine, nullptr);
        valid += window.valid();
    }
    stop = true;
    host.join();
    EXPECT_EQ(valid, 20) << "a host's error was taken for the window's own";
    EXPECT_GT(made, 0);
    EXPECT_EQ(hostErrors.load(), made) << "errors of the host's connection were swallowed";
    EXPECT_EQ(XSetErrorHandler(before), hostHandler) << "the host's handler was not put back";
    XCloseDisplay(display);
}

} // namespace
} // namespace tl
