// XDND against real GTK 3 peers driven by xdotool, a scripted source speaking
// the protocol message by message, and hostile client messages.
#include "tests/panel/fixture.hpp" // before Xlib, whose macros clash with panel names

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "audiofile/fixture.hpp"
#include "audiofile/load.hpp"
#include "audiofile/location.hpp"
#include "audiofile/write.hpp"
#include "engine/demo.hpp"
#include "linux/spawn.hpp"
#include "linux/uri.hpp"
#include "linux/xdnd.hpp"
#include "support/patience.hpp"
#include "support/xserver.hpp"

namespace tl {
namespace {

using Clock = std::chrono::steady_clock;
// Waits end as soon as their condition holds, so a generous bound costs time only when something
// has gone wrong.
constexpr double kPatience = testing_support::kPatienceSeconds;

// Binding the reference runs xtest::server() while the program's globals are initialised. Nothing
// reads the name afterwards, hence maybe_unused.
[[maybe_unused]] xtest::Server& kServer = xtest::server(); // the display, before the first test

// A helper program whose output lines are collected while the test pumps.
struct Peer {
    Child child;
    // The tail of the output after the last newline. A line split between two reads waits here
    // until the rest arrives.
    std::string buffer;
    std::vector<std::string> lines;

    bool start(const std::vector<std::string>& args) { return child.start(args[0], args); }
    // Drains what the child has written without blocking: poll with a zero timeout comes before
    // each read, so the caller's event loop keeps turning. End of file or a read error closes the
    // output, and a last line without a newline then stays in buffer and never reaches lines.
    void read() {
        if (child.output() < 0) return;
        char b[4096];
        for (;;) {
            pollfd p{child.output(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            ssize_t n = ::read(child.output(), b, sizeof b);
            if (n <= 0) {
                child.closeOutput();
                return;
            }
            buffer.append(b, size_t(n));
            // With "ready\nen" in the buffer this pushes "ready" and leaves "en". The erase stands
            // in the loop's increment, so it runs after the push has used nl.
            for (size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1))
                lines.push_back(buffer.substr(0, nl));
        }
    }
    // Matches whole lines, and searches everything collected so far, so a word that arrived during
    // an earlier wait still counts.
    bool said(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
};

// Plays the plug-in host: it owns the display connection, a top-level and the panel's window
// inside it, and feeds X events to the Xdnd under test. Xdnd runs on the test's own thread, so it
// makes progress only while pump or until is running. A test that waits in any other way would
// stall the drag.
class XdndTest : public PanelTest {
  protected:
    // Offset of the panel's window in the host, which is created at the root's origin. Root point
    // (300, 200) is therefore (200, 150) in the panel, the pair the tests use for the pointer and
    // for startDrag.
    static constexpr int kChildX = 100, kChildY = 50;
    fixture::TempDir dir;
    Display* display = nullptr;
    Window host = 0, window = 0;
    std::unique_ptr<Xdnd> xdnd;
    // Latched by pump, because _over is already false again by the time a finished drop can be
    // checked.
    bool sawOver = false;

    void SetUp() override {
        PanelTest::SetUp();
        ASSERT_EQ(xtest::server().error, "");
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "cannot open the display";
        // A host's top-level with the panel's window inside, as in a plug-in.
        host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 400, 0, 0, 0);
        window = XCreateSimpleWindow(display, host, kChildX, kChildY, 400, 300, 0, 0, 0x404040);
        XSelectInput(display, window, ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
        XMapWindow(display, window);
        // The child was mapped first, so it becomes viewable together with its parent here.
        XMapWindow(display, host);
        XSync(display, False);
        xdnd = std::make_unique<Xdnd>(display, window, *panel);
        // Peers use connections of their own, and the server keeps order only within one
        // connection. This round trip makes sure that what the constructor sent has been processed
        // before a peer looks at the windows.
        XSync(display, False);
    }
    void TearDown() override {
        // Xdnd was built on this display and window, so it goes before the connection closes.
        // Closing then destroys both windows on the server. The display is null when SetUp stopped
        // early.
        xdnd.reset();
        if (display) XCloseDisplay(display);
    }

    // Handles what is queued and returns without waiting. The over state is sampled once, after
    // the queue is empty, so one that comes and goes within a single call leaves no mark in
    // sawOver.
    void pump() {
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            xdnd->handle(e);
        }
        sawOver = sawOver || panel->_over;
    }
    // Pumps until `done` or `seconds`; the peers' output is read meanwhile.
    bool until(const std::function<bool()>& done, double seconds, std::vector<Peer*> peers = {}) {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
        // The condition is tested before the clock, so one that already holds succeeds whatever
        // the time limit, and the result of the last pump is still looked at before giving up.
        while (!done()) {
            if (Clock::now() > end) return false;
            // Sleeps until the X socket has data, but for 5 ms at most: tick, the peers' pipes and
            // the condition need their turn even when no X event arrives.
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 5);
            pump();
            xdnd->tick();
            for (Peer* peer : peers)
                peer->read();
        }
        return true;
    }
    // Empty when the program is not found; callers assert on that before starting it.
    std::string xdotool() {
        std::optional<std::string> x = findProgram("xdotool");
        return x ? *x : std::string();
    }
    // Runs xdotool with `args` to its end while pumping.
    void drive(std::vector<std::string> args, std::vector<Peer*> peers = {}) {
        const std::string program = xdotool();
        ASSERT_NE(program, "") << "xdotool is not installed (scripts/setup.sh installs it)";
        // The vector is the child's whole argument list, so the program's own name has to come
        // first.
        args.insert(args.begin(), program);
        Child tool;
        ASSERT_TRUE(tool.start(program, args));
        // The drag crosses this process, so Xdnd must go on handling events while xdotool moves
        // the pointer. Waiting for the child without pumping would leave the other side of the
        // drag without answers.
        ASSERT_TRUE(until([&] { return tool.poll() != Child::State::running; }, kPatience, peers));
    }
    // Builds xdotool arguments for a straight horizontal move in small timed steps, so that the
    // drag sees a series of motions and not one jump. The start point itself is not emitted.
    // Multiplying before dividing makes the last step land exactly on x1: path(800, 300, 200, 12)
    // begins at 759 and ends at 300.
    static std::vector<std::string> path(int x0, int x1, int y, int steps) {
        std::vector<std::string> a;
        for (int i = 1; i <= steps; ++i) {
            a.insert(a.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * i / steps),
                               std::to_string(y), "sleep", "0.05"});
        }
        return a;
    }
    // Name of the sample in the engine's current snapshot, or empty when there is none.
    std::string sourceName() {
        Snapshot s = engine.snapshot();
        return s.source ? s.source->name : std::string();
    }
};

TEST_F(XdndTest, AFileDraggedFromAGtkWindowLoadsTheSample) {
    // The space has to survive the trip: it is escaped in the URI handed to the peer, and the
    // engine must end up with the plain name.
    const std::string file = dir / "drop me.wav";
    ASSERT_TRUE(fixture::writeSound(file, fixture::kWav16, 2, 48000, 48000));
    EXPECT_EQ(xdnd->proxied(), host) << "the host's top-level should speak for the panel";
    Peer gtk;
    ASSERT_TRUE(gtk.start(
        {"/usr/bin/python3", TESK_PEERS "/gtk_peer.py", "source", fileURI(file), "700", "100"}));
    ASSERT_TRUE(until([&] { return gtk.said("ready"); }, kPatience, {&gtk}))
        << "the GTK peer did not start";

    // The press happens at x = 800, right of the 600 pixel wide host. The path then runs left to
    // (300, 200), which lies inside the panel's window, spanning 100 to 500 across and 50 to 350
    // down.
    std::vector<std::string> moves{"mousemove", "800", "200", "sleep", "0.2", "mousedown", "1"};
    auto steps = path(800, 300, 200, 12);
    moves.insert(moves.end(), steps.begin(), steps.end());
    // The pauses give the messages between the two processes time to cross before the button goes
    // up, and the extra motion gives the drag one more position over the panel.
    moves.insert(moves.end(),
                 {"sleep", "0.3", "mousemove", "310", "210", "sleep", "0.3", "mouseup", "1"});
    drive(moves, {&gtk});
    // xdotool's exit says nothing about the load, so the test waits for the engine itself to show
    // the new sample.
    ASSERT_TRUE(until([&] { return sourceName() == "drop me.wav"; }, kPatience, {&gtk}))
        << "source is " << sourceName();
    EXPECT_TRUE(sawOver);
    EXPECT_FALSE(panel->_over);
    EXPECT_EQ(panel->_notice, "Sample loaded. Press Preview to hear your texture.");
    EXPECT_TRUE(until([&] { return gtk.said("end"); }, kPatience, {&gtk}));
}

TEST_F(XdndTest, DragWavDropsTheFileOnAGtkWindow) {
    // Both the space and the # need escaping. A bare # would start a fragment and cut the path
    // short.
    const std::string file = dir / "loop #1.wav";
    {
        Snapshot s = engine.snapshot();
        ASSERT_TRUE(s.loop);
        ASSERT_TRUE(writeURL(*s.loop, 1.0, 0.8, file));
    }
    Peer gtk;
    ASSERT_TRUE(gtk.start({"/usr/bin/python3", TESK_PEERS "/gtk_peer.py", "target", "700", "100"}));
    ASSERT_TRUE(until([&] { return gtk.said("ready"); }, kPatience, {&gtk}))
        << "the GTK peer did not start";

    // xdotool exits without a mouseup, so the button stays down on the server and startDrag begins
    // under a real press. Its point (200, 150) is the same spot in the panel's coordinates.
    drive({"mousemove", "300", "200", "mousedown", "1"});
    ASSERT_TRUE(xdnd->startDrag(file, {200, 150}, 1.0));
    EXPECT_TRUE(xdnd->dragging());
    auto moves = path(300, 800, 200, 12);
    moves.insert(moves.end(),
                 {"sleep", "0.3", "mousemove", "805", "205", "sleep", "0.3", "mouseup", "1"});
    drive(moves, {&gtk});
    ASSERT_TRUE(until([&] { return gtk.said("done"); }, kPatience, {&gtk}));
    ASSERT_FALSE(gtk.lines.empty());
    // The peer prints the URI it received on the line before its closing "done".
    EXPECT_EQ(gtk.lines[gtk.lines.size() - 2], fileURI(file));
    // The 15 characters compared are the whole escaped file name: space became %20 and # became
    // %23.
    EXPECT_EQ(fileURI(file).substr(fileURI(file).size() - 15), "loop%20%231.wav");
    std::string message;
    // Loading from the received text shows that the escaping can be undone and that the file is
    // complete.
    EXPECT_TRUE(loadURL(gtk.lines[gtk.lines.size() - 2], &message)) << message;
    EXPECT_TRUE(until([&] { return !xdnd->dragging(); }, kPatience));
}

// ---- a source scripted message by message ---------------------------------------

class ScriptedSource : public XdndTest {
  protected:
    // A second connection in the same process. Its messages reach the panel through the server
    // just as another program's would, yet the test decides the order of each step.
    Display* peer = nullptr;
    Window source = 0;
    // Creates the atom if it does not exist yet. Atoms belong to the server and not to a
    // connection, so the values are equally good in calls made on display.
    Atom a(const char* name) { return XInternAtom(peer, name, False); }

    void SetUp() override {
        XdndTest::SetUp();
        // A fatal assertion in the base SetUp merely returns from that function, so the failure
        // has to be checked for here before going on.
        if (HasFatalFailure()) return;
        peer = XOpenDisplay(nullptr);
        ASSERT_NE(peer, nullptr);
        // Never mapped: the protocol needs just a window id that can own the selection and receive
        // the answers.
        source = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 900, 900, 10, 10, 0, 0, 0);
        XSync(peer, False);
    }
    void TearDown() override {
        if (peer) XCloseDisplay(peer);
        XdndTest::TearDown();
    }
    // Sends one client message with the five data words given. A nonzero about makes the event
    // name a different window from the one it is delivered to, and format can be set wrong on
    // purpose.
    void message(Window to, const char* type, long l0, long l1 = 0, long l2 = 0, long l3 = 0,
                 long l4 = 0, int format = 32, Window about = 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = about ? about : to;
        e.xclient.message_type = a(type);
        e.xclient.format = format;
        long data[5] = {l0, l1, l2, l3, l4};
        for (int i = 0; i < 5; ++i)
            e.xclient.data.l[i] = data[i];
        // With an empty event mask the server delivers to the client that created the window,
        // whatever that client selected.
        XSendEvent(peer, to, False, NoEventMask, &e);
        // Once this returns the server has processed the event. False keeps the peer's own queue,
        // where the panel's answers may already be waiting.
        XSync(peer, False);
    }
    // Serves `list` for the selection and returns the next Xdnd answer, if any.
    std::optional<XClientMessageEvent> answer(const std::string& list, double seconds = kPatience) {
        // One thread plays both ends: until pumps the panel while the condition below serves the
        // peer. Selection requests are answered along the way, and the first client message ends
        // the wait. Later events stay queued for the next call, and an empty result means that
        // time ran out.
        std::optional<XClientMessageEvent> got;
        until(
            [&] {
                while (XPending(peer)) {
                    XEvent e;
                    XNextEvent(peer, &e);
                    if (e.type == SelectionRequest) {
                        XSelectionRequestEvent& r = e.xselectionrequest;
                        // The data must be on the requestor's window before the notify goes out,
                        // since the notify is the signal to read it.
                        XChangeProperty(
                            peer, r.requestor, r.property, a("text/uri-list"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                        XEvent n{};
                        n.xselection.type = SelectionNotify;
                        n.xselection.requestor = r.requestor;
                        n.xselection.selection = r.selection;
                        n.xselection.target = r.target;
                        // Property and time are copied back from the request, which lets the
                        // requestor match the answer to what it asked.
                        n.xselection.property = r.property;
                        n.xselection.time = r.time;
                        XSendEvent(peer, r.requestor, False, NoEventMask, &n);
                        XFlush(peer);
                    } else if (e.type == ClientMessage) {
                        got = e.xclient;
                        return true;
                    }
                }
                return false;
            },
            seconds);
        return got;
    }
    // Packs root coordinates as the protocol wants them, x in the high 16 bits and y in the low
    // ones: at(300, 200) is 0x012C00C8. The shift binds tighter than the or. A negative y would
    // overwrite x with its sign bits.
    long at(int x, int y) { return long(x) << 16 | y; }
};

TEST_F(ScriptedSource, TheListDecidesStatusAndDrop) {
    const std::string wav = dir / "a.wav";
    ASSERT_TRUE(fixture::writeSound(wav, fixture::kWav16, 1, 48000, 4800));
    std::string huge(200 * 1024, '\xff');
    struct Case {
        std::string list;
        bool accept;
    } cases[] = {
        {"# dragged\r\n" + fileURI(wav) + "\r\nfile:///other.wav\r\n", true},
        {"http://example.invalid/a.wav\r\n", false},
        {huge + "\r\n", false},                // not a location, and not UTF-8
        {std::string(300 * 1024, 'x'), false}, // more than is read, no whole line
        {"", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        // Ownership makes the server route the panel's request for the list to this peer, where
        // answer serves it.
        XSetSelectionOwner(peer, a("XdndSelection"), source, CurrentTime);
        // The top byte of the second word is the protocol version, here 5. Its low bit is clear,
        // which means that the offered types are in the message itself.
        message(host, "XdndEnter", long(source), 5L << 24, long(a("text/uri-list")));
        message(host, "XdndPosition", long(source), 0, at(300, 200), CurrentTime,
                long(a("XdndActionCopy")));
        // Serves the list first and then returns the status, because the panel cannot accept or
        // refuse before it has read what is offered.
        std::optional<XClientMessageEvent> status = answer(c.list);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->message_type, a("XdndStatus"));
        EXPECT_EQ(Window(status->data.l[0]), host); // the window the source spoke to
        EXPECT_EQ(status->data.l[1] & 1, c.accept ? 1 : 0);
        EXPECT_EQ(Atom(status->data.l[4]), c.accept ? a("XdndActionCopy") : None);
        EXPECT_EQ(panel->_over, c.accept);

        // A position outside the panel's window, still inside the host's.
        message(host, "XdndPosition", long(source), 0, at(20, 20), CurrentTime,
                long(a("XdndActionCopy")));
        // (20, 20) is left of and above the child at (100, 50), so even a good list has to be
        // refused here. The next position goes back inside, so that the drop lands on the panel.
        status = answer(c.list);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->data.l[1] & 1, 0);
        EXPECT_FALSE(panel->_over);
        message(host, "XdndPosition", long(source), 0, at(300, 200), CurrentTime,
                long(a("XdndActionCopy")));
        status = answer(c.list);
        ASSERT_TRUE(status);

        message(host, "XdndDrop", long(source), 0, CurrentTime);
        // A refused drop must still be finished, with the success bit clear, or the source would
        // go on waiting.
        std::optional<XClientMessageEvent> finished = answer(c.list);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->message_type, a("XdndFinished"));
        EXPECT_EQ(finished->data.l[1] & 1, c.accept ? 1 : 0);
        EXPECT_FALSE(panel->_over);
        // Read without another wait: the sample must be in place by the time XdndFinished arrives.
        // In the refused cases the demo's name shows that nothing was replaced.
        EXPECT_EQ(sourceName(), c.accept ? "a.wav" : "Glass garden");
        if (c.accept) { // back to the demo for the next case
            engine.install(demo());
            ASSERT_TRUE(settle(engine));
        }
    }
}

TEST_F(ScriptedSource, HostileMessagesChangeNothing) {
    const Window gone = 0x7ffffff0; // no such window
    const long copy = long(a("XdndActionCopy"));
    // Versions out of range, a missing source, a vanished source with a type list.
    message(window, "XdndEnter", long(source), 2L << 24, long(a("text/uri-list")));
    message(window, "XdndPosition", long(source), 0, at(300, 200), 0, copy);
    message(window, "XdndEnter", 0, 5L << 24, long(a("text/uri-list")));
    // The low bit says that the types are in a property on the source window. That window does not
    // exist, so reading it raises an X error, and Xlib's default handler would end the process.
    message(window, "XdndEnter", long(gone), 5L << 24 | 1);
    message(window, "XdndPosition", long(gone), 0, at(300, 200), 0, copy);
    message(window, "XdndDrop", long(gone), 0, 0);
    // A real source, then messages that claim to come from another one.
    message(window, "XdndEnter", long(source), 0xffL << 24, long(a("text/uri-list")));
    // Xdnd has to compare the sender with the window that entered. Here the Enter named source,
    // while these three name another window.
    message(window, "XdndPosition", long(gone), 0, at(300, 200), 0, copy);
    message(window, "XdndDrop", long(gone), 0, 0);
    message(window, "XdndLeave", long(gone));
    // Wrong formats and garbage, for us and for a window that is not ours.
    message(window, "XdndEnter", long(source), 5L << 24, long(a("text/uri-list")), 0, 0, 8);
    message(window, "XdndPosition", -1, -1, -1, -1, -1);
    message(window, "XdndStatus", -1, -1, -1, -1, -1);
    message(window, "XdndFinished", long(gone), 1, copy);
    message(window, "XdndEnter", long(source), 5L << 24, long(a("text/uri-list")), 0, 0, 32,
            source);
    // A forged answer naming a huge property of non-UTF-8 bytes on our window.
    std::vector<unsigned char> junk(2 * 1024 * 1024, 0xfe);
    // The property is filled before the notify that points to it, so a reader that believed the
    // notify would meet 2 MiB that are not valid UTF-8.
    XChangeProperty(peer, window, a("TESK_XDND_TAKE"), a("text/uri-list"), 8, PropModeReplace,
                    junk.data(), int(junk.size()));
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = window;
    n.xselection.selection = a("XdndSelection");
    n.xselection.target = a("text/uri-list");
    n.xselection.property = a("TESK_XDND_TAKE");
    XSendEvent(peer, window, False, NoEventMask, &n);
    // A request for a selection we do not own, from a window that does not exist.
    XEvent r{};
    r.xselectionrequest.type = SelectionRequest;
    r.xselectionrequest.owner = window;
    // Answering would mean writing to a window that does not exist, which is an X error as well.
    r.xselectionrequest.requestor = gone;
    r.xselectionrequest.selection = a("XdndSelection");
    r.xselectionrequest.target = a("text/uri-list");
    r.xselectionrequest.property = a("P");
    XSendEvent(peer, window, False, NoEventMask, &r);
    XSync(peer, False);

    // The condition is never true, so this simply pumps for half a second and lets the messages
    // above be handled. Its false result is expected and ignored.
    until([] { return false; }, 0.5);
    EXPECT_FALSE(panel->_over);
    EXPECT_EQ(sourceName(), "Glass garden");
    // Still a working target afterwards.
    const std::string wav = dir / "b.wav";
    ASSERT_TRUE(fixture::writeSound(wav, fixture::kWav16, 1, 48000, 4800));
    // The same steps with honest data must work on the same Xdnd, which shows that none of the
    // messages above left it stuck.
    XSetSelectionOwner(peer, a("XdndSelection"), source, CurrentTime);
    message(window, "XdndEnter", long(source), 5L << 24, long(a("text/uri-list")));
    message(window, "XdndPosition", long(source), 0, at(300, 200), 0, copy);
    std::optional<XClientMessageEvent> status = answer(fileURI(wav) + "\r\n");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->data.l[1] & 1, 1);
    message(window, "XdndDrop", long(source), 0, 0);
    ASSERT_TRUE(answer(fileURI(wav) + "\r\n"));
    EXPECT_EQ(sourceName(), "b.wav");
}

TEST_F(ScriptedSource, ADragOutNeverHangsOnASilentTarget) {
    // A target that announces itself and then never answers.
    Window mute = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 700, 100, 200, 200, 0, 0, 0);
    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits.
    const long version = 5;
    XChangeProperty(peer, mute, a("XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XMapWindow(peer, mute);
    XSync(peer, False);
    const std::string file = dir / "x.wav";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // drag. Nothing loads the file, so it need not be a valid sound.
    std::ofstream(file) << "RIFF";
    drive({"mousemove", "300", "200", "mousedown", "1"});
    ASSERT_TRUE(xdnd->startDrag(file, {200, 150}, 1.0));
    // Both points are inside the mute window, which covers 700 to 900 across and 100 to 300 down.
    drive({"mousemove", "750", "150", "sleep", "0.1", "mousemove", "760", "160", "sleep", "0.1",
           "mouseup", "1"});
    std::vector<std::string> got;
    // Collects the names of the messages the target gets. The first must be XdndEnter, which
    // proves that the drag found the window before the test asks whether it gives up.
    until(
        [&] {
            while (XPending(peer)) {
                XEvent e;
                XNextEvent(peer, &e);
                if (e.type != ClientMessage) continue;
                char* name = XGetAtomName(peer, e.xclient.message_type);
                got.push_back(name ? name : "");
                XFree(name);
            }
            return !got.empty();
        },
        kPatience);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "XdndEnter");
    EXPECT_TRUE(until([&] { return !xdnd->dragging(); }, kPatience)) << "the drag should give up";
    // The pointer is free again: another client can grab it.
    EXPECT_EQ(XGrabPointer(peer, mute, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime),
              GrabSuccess);
    XUngrabPointer(peer, CurrentTime);
}

TEST_F(ScriptedSource, ForgedAnswersTouchNoPropertyButOurOwn) {
    // Any client may send a SelectionNotify naming any atom, or none that exists.
    const long version = 5;
    struct Case {
        const char* name;
        Atom property;
    } cases[] = {
        {"no such atom", Atom(0x7ffffff0)},
        {"our XdndAware", a("XdndAware")},
        {"our XdndProxy", a("XdndProxy")},
        {"a property of the window", a("TESK_SOMEONE_ELSES")},
    };
    // Stands for a property that some other program keeps on the panel's window.
    XChangeProperty(display, window, a("TESK_SOMEONE_ELSES"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XSync(display, False);
    // Asks the server through the peer's connection. A property that does not exist comes back
    // with type None, and delete is False so that looking does not remove it.
    auto present = [&](Window w, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(peer, w, property, 0, 4, False, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        if (data) XFree(data);
        return type != None;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each forged answer is tried once while idle and once with a request for the list
        // outstanding, when a notify is expected and more likely to be believed.
        for (bool dragging : {false, true}) {
            if (dragging) { // a peek pending, as during a real drag
                message(window, "XdndEnter", long(source), 5L << 24, long(a("text/uri-list")));
                message(window, "XdndPosition", long(source), 0, at(300, 200), 0,
                        long(a("XdndActionCopy")));
            }
            XEvent n{};
            n.xselection.type = SelectionNotify;
            n.xselection.requestor = window;
            n.xselection.selection = a("XdndSelection");
            n.xselection.target = a("text/uri-list");
            n.xselection.property = c.property;
            XSendEvent(peer, window, False, NoEventMask, &n);
            XSync(peer, False);
            until([&] { return !XPending(display); }, 5);
            pump();
            // The round trip brings in events caused by requests made during the first pump, and
            // the second pump handles them.
            XSync(display, False);
            pump();
            // Ends the pending drag, so that the next round starts idle.
            message(window, "XdndLeave", long(source));
            pump();
        }
        for (const char* name : {"XdndAware", "XdndProxy", "TESK_SOMEONE_ELSES"})
            EXPECT_TRUE(present(window, a(name))) << name << " was deleted";
        EXPECT_TRUE(present(host, a("XdndAware")));
    }
}

TEST_F(ScriptedSource, ALateAnswerFromAnEarlierSourceIsNotTheNewList) {
    const std::string wav = dir / "early.wav";
    ASSERT_TRUE(fixture::writeSound(wav, fixture::kWav16, 1, 48000, 4800));
    const Window second =
        XCreateSimpleWindow(peer, DefaultRootWindow(peer), 900, 800, 10, 10, 0, 0, 0);
    const long copy = long(a("XdndActionCopy"));
    // The next request our window makes of the peer's selection.
    auto requested = [&] {
        // Records the request and does not serve it, unlike answer, so the test can choose when
        // each reply comes. Client messages met on the way are dropped.
        std::optional<XSelectionRequestEvent> got;
        until(
            [&] {
                while (XPending(peer)) {
                    XEvent e;
                    XNextEvent(peer, &e);
                    if (e.type == SelectionRequest) got = e.xselectionrequest;
                }
                return got.has_value();
            },
            5);
        return got;
    };
    // Sends the list for a stored request, with that request's own property and time, however much
    // later it is called.
    auto reply = [&](const XSelectionRequestEvent& r, const std::string& list) {
        XChangeProperty(peer, r.requestor, r.property, a("text/uri-list"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        XEvent n{};
        n.xselection.type = SelectionNotify;
        n.xselection.requestor = r.requestor;
        n.xselection.selection = r.selection;
        n.xselection.target = r.target;
        n.xselection.property = r.property;
        n.xselection.time = r.time;
        XSendEvent(peer, r.requestor, False, NoEventMask, &n);
        XSync(peer, False);
    };
    // The first source asks, is asked for its list, and leaves without answering.
    XSetSelectionOwner(peer, a("XdndSelection"), source, 1000);
    message(window, "XdndEnter", long(source), 5L << 24, long(a("text/uri-list")));
    // The position carries time 1000 and the second source's carries 2000. The time in the panel's
    // request follows the position, as checked below, and so tells the two requests apart.
    message(window, "XdndPosition", long(source), 0, at(300, 200), 1000, copy);
    std::optional<XSelectionRequestEvent> early = requested();
    ASSERT_TRUE(early);
    message(window, "XdndLeave", long(source));
    // The second offers no file; the first one's answer comes late, with a file.
    XSetSelectionOwner(peer, a("XdndSelection"), second, 2000);
    message(window, "XdndEnter", long(second), 5L << 24, long(a("text/uri-list")));
    message(window, "XdndPosition", long(second), 0, at(300, 200), 2000, copy);
    std::optional<XSelectionRequestEvent> late = requested();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->time, 2000u);
    // This answers the request made at time 1000 while the one made at 2000 is open. Taking it
    // would accept a file that the second source never offered.
    reply(*early, fileURI(wav) + "\r\n");
    // The second source's status must wait for its own list.
    std::optional<XClientMessageEvent> status;
    auto statusArrived = [&] {
        while (XPending(peer)) {
            XEvent e;
            XNextEvent(peer, &e);
            if (e.type == ClientMessage && e.xclient.message_type == a("XdndStatus"))
                status = e.xclient;
        }
        return status.has_value();
    };
    // Gives a wrong status a second to show itself. If none comes, the second list is served, and
    // since it names no local file the status must be a refusal. Either way the last checks judge
    // the status that arrived.
    until(statusArrived, 1); // a status now would answer from the wrong list
    if (!status) {
        reply(*late, "https://example.invalid/a.wav\r\n");
        ASSERT_TRUE(until(statusArrived, 5));
    }
    EXPECT_EQ(status->data.l[1] & 1, 0) << "the earlier source's file was taken";
    EXPECT_FALSE(panel->_over);
}

TEST_F(ScriptedSource, AListOrDropWhoseDataNeverComesEndsWithinSeconds) {
    const std::string wav = dir / "c.wav";
    ASSERT_TRUE(fixture::writeSound(wav, fixture::kWav16, 1, 48000, 4800));
    const std::string list = fileURI(wav) + "\r\n";
    const long copy = long(a("XdndActionCopy"));
    auto next = [&] { // the next message for the source, nothing answered
        std::optional<XClientMessageEvent> got;
        // Requests for the list are read and thrown away, so the wait can end only through a time
        // limit inside Xdnd. It has 15 seconds to react.
        until(
            [&] {
                while (XPending(peer)) {
                    XEvent e;
                    XNextEvent(peer, &e);
                    if (e.type == ClientMessage) got = e.xclient;
                }
                return got.has_value();
            },
            15);
        return got;
    };
    XSetSelectionOwner(peer, a("XdndSelection"), source, CurrentTime);
    // A list that never comes is a refusal, not a silence.
    message(window, "XdndEnter", long(source), 5L << 24, long(a("text/uri-list")));
    message(window, "XdndPosition", long(source), 0, at(300, 200), 0, copy);
    std::optional<XClientMessageEvent> status = next();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message_type, a("XdndStatus"));
    EXPECT_EQ(status->data.l[1] & 1, 0);
    EXPECT_FALSE(panel->_over);

    message(window, "XdndEnter", long(source), 5L << 24, long(a("text/uri-list")));
    message(window, "XdndPosition", long(source), 0, at(300, 200), 0, copy);
    // The requests left unanswered were already dropped by next, so answer serves just the new
    // one.
    status = answer(list);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->data.l[1] & 1, 1);
    ASSERT_TRUE(panel->_over);
    // The drop's request is never answered.
    message(window, "XdndDrop", long(source), 0, 0);
    // The status was an acceptance, yet the drop's data never comes. The source must still be told
    // that the drag is over, with the success bit clear, and the sample must stay as it was.
    std::optional<XClientMessageEvent> finished = next();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->message_type, a("XdndFinished"));
    EXPECT_EQ(finished->data.l[1] & 1, 0);
    EXPECT_FALSE(panel->_over);
    EXPECT_EQ(sourceName(), "Glass garden");
    // Free for the next drag at once.
    message(window, "XdndEnter", long(source), 5L << 24, long(a("text/uri-list")));
    message(window, "XdndPosition", long(source), 0, at(300, 200), 0, copy);
    ASSERT_TRUE((status = answer(list)));
    EXPECT_EQ(status->data.l[1] & 1, 1);
    message(window, "XdndDrop", long(source), 0, 0);
    ASSERT_TRUE(answer(list));
    EXPECT_EQ(sourceName(), "c.wav");
}

TEST_F(ScriptedSource, DragWavDropsOnlyWhereTheTargetCopies) {
    Window target = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 700, 100, 200, 200, 0, 0, 0);
    const long version = 5;
    XChangeProperty(peer, target, a("XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XMapWindow(peer, target);
    XSync(peer, False);
    const std::string file = dir / "x.wav";
    std::ofstream(file) << "RIFF";
    struct Case {
        const char* action;
        const char* last; // what the target hears last
    } cases[] = {
        {"XdndActionCopy", "XdndDrop"},
        {"XdndActionMove", "XdndLeave"}, // a file manager with Shift held
        {"XdndActionLink", "XdndLeave"},
        {nullptr, "XdndLeave"}, // accepts, naming no action
    };
    const std::string program = xdotool();
    ASSERT_NE(program, "") << "xdotool is not installed (scripts/setup.sh installs it)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action ? c.action : "no action");
        drive({"mousemove", "300", "200", "mousedown", "1"});
        ASSERT_TRUE(xdnd->startDrag(file, {200, 150}, 1.0));
        // Started directly and not through drive, because the target has to answer each message
        // while the pointer is still moving.
        Child tool;
        ASSERT_TRUE(
            tool.start(program, {program, "mousemove", "750", "150", "sleep", "0.1", "mousemove",
                                 "760", "160", "sleep", "0.1", "mouseup", "1"}));
        std::vector<std::string> heard;
        ASSERT_TRUE(until(
            [&] {
                while (XPending(peer)) {
                    XEvent e;
                    XNextEvent(peer, &e);
                    if (e.type != ClientMessage) continue;
                    char* name = XGetAtomName(peer, e.xclient.message_type);
                    heard.push_back(name ? name : "");
                    XFree(name);
                    // The target accepts each position by setting bit 0, and the last word names
                    // the action. The answers go to the window named in the message's first word,
                    // which is the drag's source.
                    if (heard.back() == "XdndPosition")
                        message(Window(e.xclient.data.l[0]), "XdndStatus", long(target), 1, 0, 0,
                                c.action ? long(a(c.action)) : 0L);
                    else if (heard.back() == "XdndDrop")
                        message(Window(e.xclient.data.l[0]), "XdndFinished", long(target), 1,
                                long(a("XdndActionCopy")));
                }
                // Both must be over: xdotool, so that the button is up, and the drag itself. In
                // the XdndLeave cases no XdndFinished is sent, so the drag has to end without one.
                return tool.poll() != Child::State::running && !xdnd->dragging();
            },
            20));
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), c.last);
        // The last message alone would not reveal a drop sent earlier or sent twice, so the drops
        // are counted as well.
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "XdndDrop"),
                  std::string(c.last) == "XdndDrop" ? 1 : 0);
    }
}

TEST_F(ScriptedSource, ForgedInputNeitherDropsNorEndsADragOut) {
    const std::string file = dir / "y.wav";
    std::ofstream(file) << "RIFF";
    drive({"mousemove", "300", "200", "mousedown", "1"});
    ASSERT_TRUE(xdnd->startDrag(file, {200, 150}, 1.0));
    // Events sent with XSendEvent carry a flag set by the server that marks them as sent by a
    // client. The button release, the Escape key and the loss of the selection would each be a
    // reason to end a drag if they were real.
    XEvent e{};
    e.xbutton.type = ButtonRelease;
    e.xbutton.window = window;
    e.xbutton.button = Button1;
    XSendEvent(peer, window, False, NoEventMask, &e);
    e = {};
    e.xkey.type = KeyPress;
    e.xkey.window = window;
    e.xkey.keycode = XKeysymToKeycode(peer, XK_Escape);
    XSendEvent(peer, window, False, NoEventMask, &e);
    e = {};
    e.xselectionclear.type = SelectionClear;
    e.xselectionclear.window = window;
    e.xselectionclear.selection = a("XdndSelection");
    XSendEvent(peer, window, False, NoEventMask, &e);
    XSync(peer, False);
    // After this round trip the forged events are in the panel's queue, so the single pump below
    // handles them before the check.
    XSync(display, False);
    pump();
    EXPECT_TRUE(xdnd->dragging());
    // xdotool's release goes through the server's input path, so it counts as real and does end
    // the drag.
    drive({"mouseup", "1"});
    EXPECT_TRUE(until([&] { return !xdnd->dragging(); }, 5));
}

TEST(URIList, ParsesLinesCommentsAndControlBytes) {
    // Comment and empty lines are skipped, surrounding blanks are trimmed, a line with a control
    // byte is dropped whole, and the last line counts without a line end. Both \r\n and a bare \n
    // separate lines.
    EXPECT_EQ(parseURIList("# c\r\nfile:///a\r\n\r\n  file:///b \nfile:///c\x01x\r\nfile:///d"),
              (std::vector<std::string>{"file:///a", "file:///b", "file:///d"}));
    // The limit of 1 counts entries and not lines: a thousand empty lines do not use it up.
    EXPECT_EQ(parseURIList(std::string(1000, '\n') + "x", 1), (std::vector<std::string>{"x"}));
    // Slashes stay as they are, and each byte of a UTF-8 character is escaped by itself, so é
    // becomes %C3%A9. The % must become %25, or decoding would take it for the start of an escape.
    EXPECT_EQ(fileURI("/a b/%/\xc3\xa9#?.wav"), "file:///a%20b/%25/%C3%A9%23%3F.wav");
    EXPECT_EQ(localPath(fileURI("/a b/%/\xc3\xa9#?.wav")), "/a b/%/\xc3\xa9#?.wav");
}

} // namespace
} // namespace tl
