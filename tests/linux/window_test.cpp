// The prompt's field in the panel's X11 window, typed into with xdotool, and
// the clipboard between the panel's windows and other X clients.
#include "tests/panel/fixture.hpp" // before Xlib, whose macros clash with panel names

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linux/window.hpp"
#include "support/xserver.hpp"
#include "tests/linux/poll_loop.hpp"

namespace tl {
namespace {

[[maybe_unused]] xtest::Server& kServer = xtest::server(); // the display, before the first test

constexpr double kWait = 20; // seconds: generous, for a loaded machine

class WindowTest : public ::testing::Test {
  protected:
    Engine engine{false};
    test::PollLoop loop;
    Display* display = nullptr; // the test's own client
    struct Host {
        Window top = 0;
        std::unique_ptr<PanelWindow> panel;
    };

    void SetUp() override {
        ASSERT_EQ(xtest::server().error, "");
        ASSERT_TRUE(settle(engine));
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        keysFor({XK_nobreakspace, XK_eacute});
    }

    // Gives each keysym a key of its own where the layout has none, so that
    // xdotool presses it instead of mapping a key just for the moment.
    void keysFor(std::initializer_list<KeySym> syms) {
        int low = 0, high = 0;
        XDisplayKeycodes(display, &low, &high);
        for (KeySym sym : syms) {
            if (XKeysymToKeycode(display, sym)) continue;
            for (int code = high; code >= low; --code) {
                int per = 0;
                KeySym* now = XGetKeyboardMapping(display, KeyCode(code), 1, &per);
                const bool unused = now && now[0] == NoSymbol;
                if (now) XFree(now);
                if (!unused) continue;
                KeySym both[2] = {sym, sym};
                XChangeKeyboardMapping(display, code, 2, both, 1);
                XSync(display, False);
                break;
            }
        }
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // A top-level window at x with a panel window inside.
    Host open(int x) {
        Host h;
        h.top = XCreateSimpleWindow(display, DefaultRootWindow(display), x, 0, 940, 672, 0, 0, 0);
        XMapWindow(display, h.top);
        XSync(display, False);
        h.panel = std::make_unique<PanelWindow>(h.top, loop, 1, &engine, nullptr);
        return h;
    }
    Window focus() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(display, &w, &revert);
        return w;
    }
    // Opens the seed prompt and waits until its window has the keyboard.
    void prompt(PanelWindow& w) {
        w.panel().prompt(kSeed);
        ASSERT_TRUE(loop.run([&] { return focus() == w.window(); }, kWait));
    }
    // xdotool to its end, then the loop until `done`.
    void keys(const std::vector<std::string>& args, const std::function<bool()>& done) {
        std::string line;
        for (const std::string& a : args)
            line += " " + a;
        ASSERT_EQ(xtest::xdotool(args), 0) << "xdotool (scripts/setup.sh installs it):" << line;
        ASSERT_TRUE(loop.run(done, kWait)) << "xdotool" << line;
    }

    // CLIPBOARD as the test's client receives it for `target`.
    std::optional<std::string> clipboard(const char* target, Atom* type = nullptr) {
        const Atom selection = XInternAtom(display, "CLIPBOARD", False);
        const Atom want = XInternAtom(display, target, False);
        const Atom into = XInternAtom(display, "TEST_INTO", False);
        Window me = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(display, selection, want, into, me, CurrentTime);
        XFlush(display);
        std::optional<std::string> got;
        bool answered = false;
        loop.run([&] { return answered; }, kWait,
                 [&] {
                     XEvent e;
                     while (XCheckTypedWindowEvent(display, me, SelectionNotify, &e)) {
                         answered = true;
                         if (e.xselection.property == None) continue;
                         Atom t;
                         int format;
                         unsigned long count, after;
                         unsigned char* data = nullptr;
                         XGetWindowProperty(display, me, into, 0, 1024, True, AnyPropertyType, &t,
                                            &format, &count, &after, &data);
                         if (type) *type = t;
                         if (data) {
                             got = std::string(reinterpret_cast<char*>(data), count);
                             XFree(data);
                         }
                     }
                 });
        XDestroyWindow(display, me);
        return got;
    }
};

TEST_F(WindowTest, TheFieldScrollsSelectsAndTakesUnicodeSpaceFromTheKeyboard) {
    Host a = open(0);
    ASSERT_TRUE(a.panel->valid());
    prompt(*a.panel);
    const Prompt& f = a.panel->panel()._prompt;
    const std::string digits = "1234567890123456789012345678901234567890";
    keys({"key", "--delay", "5", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace",
          "BackSpace", "BackSpace"},
         [&] { return f.text.empty(); });
    keys({"type", "--delay", "5", digits}, [&] { return f.text == digits; });
    keys({"key", "--delay", "5", "End"}, [&] { return f.scroll > 0; });
    const double scrolled = f.scroll;
    keys({"key", "--delay", "5", "Home", "shift+Right", "shift+Right"},
         [&] { return f.caret == 2 && f.anchor == 0 && f.scroll == 0; });
    keys({"key", "--delay", "5", "shift+End"}, [&] { return f.caret == 40 && f.anchor == 0; });
    EXPECT_DOUBLE_EQ(f.scroll, scrolled);
    keys({"key", "--delay", "5", "Home", "ctrl+a"}, [&] { return f.caret == 40 && f.anchor == 0; });

    // A no-break space (AltGr+Space on many layouts) around the number is white space.
    keys({"key", "--delay", "5", "BackSpace", "nobreakspace", "4", "2", "nobreakspace"},
         [&] { return f.text == "\u00A042\u00A0"; });
    keys({"key", "Return"}, [&] { return !f.open(); });
    ASSERT_TRUE(settle(engine));
    std::lock_guard<std::mutex> held(engine.lock);
    EXPECT_EQ(engine.patch.seed, 42u);
}

TEST_F(WindowTest, CopyInOneClientPastesInAnother) {
    Host a = open(0), b = open(960);
    ASSERT_TRUE(a.panel->valid() && b.panel->valid());

    prompt(*a.panel);
    const Prompt& fa = a.panel->panel()._prompt;
    keys({"key", "--delay", "5", "ctrl+a"}, [&] { return fa.anchor == 0 && fa.caret > 0; });
    keys({"type", "--delay", "5", "1\u00E9"}, [&] { return fa.text == "1\u00E9"; });
    keys({"key", "--delay", "5", "ctrl+a", "ctrl+c", "Escape"}, [&] { return !fa.open(); });

    // Another client reads what the panel offers, as UTF-8 and as Latin-1.
    Atom type = None;
    EXPECT_EQ(clipboard("UTF8_STRING", &type), "1\u00E9");
    EXPECT_EQ(type, XInternAtom(display, "UTF8_STRING", False));
    EXPECT_EQ(clipboard("STRING"), "1\xE9");
    EXPECT_EQ(clipboard("MULTIPLE"), std::nullopt);

    prompt(*b.panel);
    const Prompt& fb = b.panel->panel()._prompt;
    keys({"key", "--delay", "5", "End", "ctrl+v"}, [&] { return fb.text == "2718281\u00E9"; });
    keys({"key", "--delay", "5", "shift+Home", "shift+Delete"}, [&] { return fb.text.empty(); });
    // Shift+Delete cut it: the clipboard is b's now, and a pastes from it.
    EXPECT_EQ(clipboard("UTF8_STRING"), "2718281\u00E9");
    keys({"key", "Escape"}, [&] { return !fb.open(); });
    prompt(*a.panel);
    keys({"key", "--delay", "5", "ctrl+a", "shift+Insert"},
         [&] { return fa.text == "2718281\u00E9"; });
}

TEST_F(WindowTest, PastesFromAnOwnerOfLatin1TextAndStopsAtTheLineBreak) {
    Host a = open(0);
    ASSERT_TRUE(a.panel->valid());
    // The test's client owns CLIPBOARD and offers STRING only.
    const Atom selection = XInternAtom(display, "CLIPBOARD", False);
    Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    ASSERT_EQ(XGetSelectionOwner(display, selection), owner);
    XFlush(display);
    int served = 0;
    auto serve = [&] {
        XEvent e;
        while (XCheckTypedEvent(display, SelectionRequest, &e)) {
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XSelectionEvent n{};
            n.type = SelectionNotify;
            n.requestor = r.requestor;
            n.selection = r.selection;
            n.target = r.target;
            n.time = r.time;
            n.property = None;
            if (r.target == XA_STRING) {
                const char text[] = "96\xB7"
                                    "5\n120";
                XChangeProperty(display, r.requestor, r.property, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text), int(strlen(text)));
                n.property = r.property;
                ++served;
            }
            XSendEvent(display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
            XFlush(display);
        }
    };
    prompt(*a.panel);
    const Prompt& f = a.panel->panel()._prompt;
    ASSERT_EQ(xtest::xdotool({"key", "--delay", "5", "ctrl+a", "ctrl+v"}), 0);
    ASSERT_TRUE(loop.run([&] { return f.text == "96\u00B75"; }, kWait, serve)) << f.text;
    EXPECT_EQ(served, 1);
}

// An owner that answers in pieces (INCR) or in one property far too large:
// pieces up to the cap are joined, anything larger is told and nothing pasted.
TEST_F(WindowTest, PastesInPiecesAreJoinedAndOversizeOnesAreTold) {
    Host a = open(0);
    ASSERT_TRUE(a.panel->valid());
    const Atom selection = XInternAtom(display, "CLIPBOARD", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Window owner =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const std::string big(100 * 1024, '7');
    const std::string tooLarge = "The clipboard holds more than a tempo or seed can take";
    const struct Case {
        const char* name;
        std::vector<std::string> pieces; // one without INCR
        std::string text;                // in the field after the paste
        bool told;
    } cases[] = {
        {"pieces", {"12", "34", "\u202E56"}, "123456", false},
        {"pieces beyond the cap", {big.substr(0, 40000), big.substr(0, 40000)}, "", true},
        {"one property beyond the cap", {big}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XSetSelectionOwner(display, selection, owner, CurrentTime);
        ASSERT_EQ(XGetSelectionOwner(display, selection), owner);
        XFlush(display);
        size_t next = 0;
        Window requestor = 0;
        Atom property = None;
        auto serve = [&] {
            XEvent e;
            while (XCheckTypedEvent(display, SelectionRequest, &e)) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XSelectionEvent n{};
                n.type = SelectionNotify;
                n.requestor = requestor = r.requestor;
                n.selection = r.selection;
                n.target = r.target;
                n.time = r.time;
                n.property = property = r.property;
                if (c.pieces.size() == 1) {
                    XChangeProperty(display, r.requestor, r.property, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(c.pieces[0].data()),
                                    int(c.pieces[0].size()));
                    next = 1;
                } else {
                    // Told the pieces come when the requestor deletes the property.
                    XSelectInput(display, r.requestor, PropertyChangeMask);
                    const long size = 0;
                    XChangeProperty(display, r.requestor, r.property, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                }
                XSendEvent(display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
                XFlush(display);
            }
            while (XCheckTypedEvent(display, PropertyNotify, &e)) {
                if (e.xproperty.window != requestor || e.xproperty.atom != property ||
                    e.xproperty.state != PropertyDelete || next > c.pieces.size())
                    continue;
                // Each deletion asks for the next piece; an empty one ends it.
                const std::string piece = next < c.pieces.size() ? c.pieces[next] : "";
                ++next;
                XChangeProperty(display, requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(piece.data()),
                                int(piece.size()));
                XFlush(display);
            }
        };
        a.panel->panel()._notice.reset();
        prompt(*a.panel);
        const Prompt& f = a.panel->panel()._prompt;
        ASSERT_EQ(xtest::xdotool({"key", "--delay", "5", "ctrl+a", "BackSpace", "ctrl+v"}), 0);
        const auto done = [&] {
            return c.told ? a.panel->panel()._notice == tooLarge : f.text == c.text;
        };
        ASSERT_TRUE(loop.run(done, kWait, serve)) << f.text;
        EXPECT_EQ(f.text, c.text);
        EXPECT_EQ(a.panel->panel()._notice == tooLarge, c.told);
        XSelectInput(display, requestor, NoEventMask);
        XSync(display, False); // before the window goes with the test
        keys({"key", "Escape"}, [&] { return !f.open(); });
    }
}

} // namespace
} // namespace tl
