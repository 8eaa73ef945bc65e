// Arbitrary bytes as what other X clients send the drop target: drag and drop
// client messages, selection events, properties on our window and a drag of
// our own under way, from a second connection to a private X server. Whatever
// comes, no request of ours fails unchecked (that would end a host), our
// window stays a drop target and a clean drag afterwards is still answered.
#include "linux/xdnd.hpp"
#include "panel/panel.hpp"
#include "seeds.hpp"
#include "tests/engine/probe.hpp" // before Xlib, whose macros clash with their names
#include "tests/panel/fake_platform.hpp"
#include "tests/support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

struct World {
    xtest::Xvfb server;
    Display* ours = nullptr; // the panel's connection
    Display* peer = nullptr; // everybody else
    Window host = 0, window = 0, source = 0, other = 0;
    tl::Engine engine{false};
    tl::FakePlatform platform;
    std::unique_ptr<tl::MIRLTESKPanel_100> panel;
};

World* world = nullptr;

int onError(Display* display, XErrorEvent* e) {
    if (world && display == world->ours) {
        std::fprintf(stderr, "unchecked X error %d from request %d.%d on our connection\n",
                     int(e->error_code), int(e->request_code), int(e->minor_code));
        std::abort();
    }
    return 0; // the peer's own mistakes
}

World& setUp() {
    if (world) return *world;
    world = new World;
    World& w = *world;
    if (std::string why = w.server.start(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::abort();
    }
    XSetErrorHandler(onError);
    w.ours = XOpenDisplay(nullptr);
    w.peer = XOpenDisplay(nullptr);
    if (!w.ours || !w.peer) {
        std::fprintf(stderr, "cannot open the display\n");
        std::abort();
    }
    w.host = XCreateSimpleWindow(w.ours, DefaultRootWindow(w.ours), 0, 0, 600, 400, 0, 0, 0);
    w.window = XCreateSimpleWindow(w.ours, w.host, 100, 50, 400, 300, 0, 0, 0);
    XMapWindow(w.ours, w.window);
    XMapWindow(w.ours, w.host);
    w.source = XCreateSimpleWindow(w.peer, DefaultRootWindow(w.peer), 900, 900, 10, 10, 0, 0, 0);
    w.other = XCreateSimpleWindow(w.peer, DefaultRootWindow(w.peer), 900, 800, 10, 10, 0, 0, 0);
    XSync(w.ours, False);
    XSync(w.peer, False);
    tl::settle(w.engine);
    w.panel = std::make_unique<tl::MIRLTESKPanel_100>(&w.engine, nullptr, w.platform);
    return w;
}

Atom atom(const char* name) {
    return XInternAtom(world->peer, name, False);
}

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : _p(data), _end(data + size) {}
    bool more() const { return _p < _end; }
    uint8_t byte() { return _p < _end ? *_p++ : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    // A value as another client might put it in a message: mostly one that
    // means something here, sometimes any.
    long value() {
        World& w = *world;
        const uint8_t pick = byte();
        switch (pick % 20) {
        case 0:
            return long(w.source);
        case 1:
            return long(w.other);
        case 2:
            return long(w.window);
        case 3:
            return long(w.host);
        case 4:
            return 0x7ffffff0; // no window, no atom
        case 5:
            return long(atom("text/uri-list"));
        case 6:
            return long(atom("XdndActionCopy"));
        case 7:
            return long(atom("XdndActionMove"));
        case 8:
            return long(atom("TESK_XDND_PEEK"));
        case 9:
            return long(atom("TESK_XDND_TAKE"));
        case 10:
            return long(atom("XdndAware"));
        case 11:
            return long(pick >> 5) << 24 | (pick >> 4 & 1); // version and flags
        case 12:
            return long(300 + pick % 16) << 16 | long(200 + pick % 8); // inside
        case 13:
            return long(20) << 16 | 20; // outside
        case 14:
            return 0; // CurrentTime
        case 15:
            return 1000 + pick % 3; // a few times
        default:
            return long(word());
        }
    }
    std::string bytes() {
        std::string s;
        for (size_t n = byte() % 64; n > 0 && more(); --n)
            s += char(byte());
        return s;
    }

  private:
    const uint8_t* _p;
    const uint8_t* _end;
};

void pump(tl::Xdnd& xdnd) {
    World& w = *world;
    XSync(w.peer, False);
    XSync(w.ours, False);
    while (XPending(w.ours)) {
        XEvent e;
        XNextEvent(w.ours, &e);
        xdnd.handle(e);
    }
    xdnd.tick();
}

void send(Window to, XEvent& e) {
    XSendEvent(world->peer, to, False, NoEventMask, &e);
}

void message(Reader& in) {
    static const char* types[] = {"XdndEnter", "XdndPosition", "XdndLeave",
                                  "XdndDrop",  "XdndStatus",   "XdndFinished"};
    World& w = *world;
    XEvent e{};
    e.xclient.type = ClientMessage;
    const uint8_t how = in.byte();
    e.xclient.window = how & 1 ? w.host : w.window;
    e.xclient.message_type = atom(types[(how >> 1) % std::size(types)]);
    e.xclient.format = how & 0x80 ? 8 : 32;
    for (long& l : e.xclient.data.l)
        l = in.value();
    send(e.xclient.window, e);
}

// Serves the selection with `list` until an XdndStatus comes back.
bool answered(tl::Xdnd& xdnd, const std::string& list, bool& accepted) {
    World& w = *world;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        pump(xdnd);
        while (XPending(w.peer)) {
            XEvent e;
            XNextEvent(w.peer, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XChangeProperty(
                    w.peer, r.requestor, r.property, atom("text/uri-list"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                XEvent n{};
                n.xselection.type = SelectionNotify;
                n.xselection.requestor = r.requestor;
                n.xselection.selection = r.selection;
                n.xselection.target = r.target;
                n.xselection.property = r.property;
                n.xselection.time = r.time;
                send(r.requestor, n);
            } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus")) {
                accepted = e.xclient.data.l[1] & 1;
                return true;
            }
        }
        pollfd p{ConnectionNumber(w.ours), POLLIN, 0};
        ::poll(&p, 1, 5);
    }
    return false;
}

void drain(Display* display) {
    XSync(display, False);
    while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
    }
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

std::string record(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += char(b);
    return s;
}

std::vector<std::string> fuzzSeeds() {
    // Records: an operation byte, then its values (see LLVMFuzzerTestOneInput).
    const std::string enter = record({0, 0, 0, 11 + 5 * 32, 5, 5, 5}); // from the source
    const std::string position = record({0, 2, 0, 14, 12, 14, 6});     // inside, copy
    const std::string begun = enter + position;
    return {
        "",
        begun + record({0, 6, 0, 14, 14, 14, 14}),                  // a drop
        begun + record({0x81, 4, 5, 14}),                           // an answer naming no atom
        begun + record({0x81, 10, 5, 14}),                          // naming XdndAware
        begun + record({0x83, 0, 8, 'x', '\r', '\n', 1, 8, 5, 14}), // our own property, filled
        begun + record({0x80, 0, 4, 0, 14, 14, 14, 14}),            // a leave after a pump
        record({0x87, 0, 8, 0, 14, 14, 14, 6}),                     // a status during our drag
        record({7, 2, 4, 5, 9, 6, 3}),                              // a request from nowhere
        record({5, 1, 15}) + begun + record({1, 8, 5, 15}),         // a late answer
        record({7}) + record({0x82, 2, 5, 10}), // during our drag, a request to fill our XdndAware
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = setUp();
    auto xdnd = std::make_unique<tl::Xdnd>(w.ours, w.window, *w.panel);
    Reader in(data, size);
    for (int records = 0; in.more() && records < 48; ++records) {
        const uint8_t op = in.byte();
        switch (op % 8) {
        case 0: // a drag and drop client message
            message(in);
            break;
        case 1: { // a SelectionNotify naming any property, with any time
            XEvent e{};
            e.xselection.type = SelectionNotify;
            e.xselection.requestor = w.window;
            e.xselection.selection = atom("XdndSelection");
            e.xselection.property = Atom(uint32_t(in.value()));
            e.xselection.target = Atom(uint32_t(in.value()));
            e.xselection.time = Time(uint32_t(in.value()));
            send(w.window, e);
            break;
        }
        case 2: { // a SelectionRequest for our drag's data, for any requestor
            XEvent e{};
            e.xselectionrequest.type = SelectionRequest;
            e.xselectionrequest.owner = w.window;
            e.xselectionrequest.selection = atom("XdndSelection");
            e.xselectionrequest.requestor = Window(uint32_t(in.value()));
            e.xselectionrequest.target = Atom(uint32_t(in.value()));
            e.xselectionrequest.property = Atom(uint32_t(in.value()));
            send(w.window, e);
            break;
        }
        case 3: { // bytes in one of our conversion properties, or another of our window's
            static const char* names[] = {"TESK_XDND_PEEK", "TESK_XDND_TAKE", "TESK_ELSE"};
            const uint8_t which = in.byte();
            const std::string bytes = in.bytes();
            XChangeProperty(w.peer, w.window, atom(names[which % 3]),
                            which & 4 ? XA_STRING : atom("text/uri-list"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            int(bytes.size()));
            break;
        }
        case 4: { // a type list on a source window
            long types[6];
            for (long& t : types)
                t = long(uint32_t(in.value()));
            XChangeProperty(w.peer, in.byte() & 1 ? w.other : w.source, atom("XdndTypeList"),
                            XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(types), int(in.byte() % 7));
            break;
        }
        case 5: // the selection's owner
            XSetSelectionOwner(w.peer, atom("XdndSelection"), in.byte() & 1 ? w.source : w.other,
                               Time(uint32_t(in.value())));
            break;
        case 6: { // input and selection clears, as another client can send them
            XEvent e{};
            const uint8_t kind = in.byte() % 4;
            e.type = kind == 0   ? ButtonRelease
                     : kind == 1 ? KeyPress
                     : kind == 2 ? MotionNotify
                                 : SelectionClear;
            e.xany.window = w.window;
            if (kind == 3) e.xselectionclear.selection = atom("XdndSelection");
            if (kind == 1) e.xkey.keycode = 9;
            send(w.window, e);
            break;
        }
        case 7: // our own drag out, under way while the rest arrives
            xdnd->startDrag("/tmp/fuzz take.wav", {200, 150}, 1.0);
            break;
        }
        if (op & 0x80) pump(*xdnd);
    }
    pump(*xdnd);

    // Still our drop target, announced as before.
    uint32_t version = 0;
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* p = nullptr;
        XGetWindowProperty(w.peer, w.window, atom("XdndAware"), 0, 1, False, XA_ATOM, &type,
                           &format, &count, &after, &p);
        if (p && count == 1) version = uint32_t(*reinterpret_cast<long*>(p));
        if (p) XFree(p);
    }
    check(version == uint32_t(tl::Xdnd::kVersion), "our XdndAware is gone");
    // And a clean drag is answered, whatever came before (answers to the
    // input's own messages are dropped first).
    drain(w.peer);
    XSetSelectionOwner(w.peer, atom("XdndSelection"), w.source, CurrentTime);
    for (const auto& [type, l1, l2] :
         {std::tuple{"XdndEnter", 5L << 24, long(atom("text/uri-list"))},
          std::tuple{"XdndPosition", 0L, long(300) << 16 | 200}}) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w.window;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(w.source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[4] = long(atom("XdndActionCopy"));
        send(w.window, e);
    }
    bool accepted = false;
    check(answered(*xdnd, "file:///tmp/fuzz%20drop.wav\r\n", accepted),
          "a clean drag got no status");
    check(accepted, "a clean drag was refused");
    XEvent leave{};
    leave.xclient.type = ClientMessage;
    leave.xclient.window = w.window;
    leave.xclient.message_type = atom("XdndLeave");
    leave.xclient.format = 32;
    leave.xclient.data.l[0] = long(w.source);
    send(w.window, leave);
    pump(*xdnd);
    check(!w.panel->_over, "the drop border stayed on after the drag left");
    xdnd.reset();
    drain(w.ours); // nothing left for the next input
    drain(w.peer);
    return 0;
}
