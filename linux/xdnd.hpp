#pragma once
// XDND (versions 3 to 5) for the panel's window: a drop target for
// text/uri-list and the drag source of "Drag WAV". The window passes every X
// event to `handle` first. Main thread only.
//
// Sources address the top-level window under the pointer: some look for
// XdndAware only on the client top-level (the window with WM_STATE, or the
// root's child without a window manager), others descend from the root to the
// first XdndAware window. Inside a host the top-level is the host's, so when
// it is no drop target itself (neither XdndAware nor XdndProxy) it gets both,
// pointing at our window, for as long as this object lives; drops over the
// rest of the host window are then refused. A host that takes drops itself
// keeps them, and reaches us only through sources that descend.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "panel/geometry.hpp"

// Xlib's own names, without its macros (Xlib defines Status, Bool, None, ...).
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef union _XEvent XEvent;

namespace tl {

class MIRLTESKPanel_100;

class Xdnd {
  public:
    static constexpr int kVersion = 5;

    Xdnd(Display* display, Window window, MIRLTESKPanel_100& panel);
    ~Xdnd(); // ends a drag, takes our properties off the host's top-level
    Xdnd(const Xdnd&) = delete;
    Xdnd& operator=(const Xdnd&) = delete;

    // True when the event belonged to drag and drop (then nobody else needs it).
    bool handle(XEvent& e);
    // Starts dragging the file at `path` from `at` (panel points, `scale`
    // pixels each), copy only. False when the pointer cannot be grabbed.
    bool startDrag(const std::string& path, Point at, double scale);
    // Ends drags whose peer stopped answering; from the window's timer.
    void tick();
    bool dragging() const { return _out.phase != Out::Phase::idle; }
    Window proxied() const { return _proxied; } // the top-level we proxy for, or 0

  private:
    using Clock = std::chrono::steady_clock;
    using Atom = unsigned long;
    using Time = unsigned long;
    struct In {
        Window source = 0;
        Window addressed = 0; // the window the source speaks to
        int version = 0;
        bool uriList = false;
        bool requested = false, known = false;
        bool waiting = false; // a position awaits its status until the list arrives
        bool inside = false, entered = false, accepted = false;
        bool dropping = false;
        // The time each conversion named: an answer that carries another is
        // late, from an earlier request.
        uint32_t peekTime = 0, takeTime = 0;
        Clock::time_point since; // of the pending conversion
        std::vector<std::string> uris;
    };
    struct Out {
        enum class Phase { idle, dragging, dropped };
        Phase phase = Phase::idle;
        std::string uri;
        Window target = 0, sendTo = 0;
        int version = 0;
        bool waiting = false, accepted = false, dropPending = false;
        bool moved = false;
        int x = 0, y = 0;
        Time time = 0; // CurrentTime
        Clock::time_point since;
    };

    // Drop target.
    void enter(const XEvent& e);
    void position(const XEvent& e);
    void leave(const XEvent& e);
    void drop(const XEvent& e);
    void arrived(const XEvent& e);
    void listed(std::vector<std::string> uris); // the list is known: the status it waited for
    bool convert(Atom property, uint32_t time);
    void status(bool accept);
    void finished(bool accepted);
    void forget(); // the incoming drag is over
    bool contains(int rootX, int rootY);
    std::vector<std::string> takeList(Atom property);

    // Drag source.
    void motion(int x, int y, Time time);
    void replied(const XEvent& e);
    void released(Time time);
    void request(const XEvent& e);
    void end(bool sendLeave);
    void ungrab();
    bool target(int x, int y, Window& aware, Window& sendTo, int& version);
    void sendPosition();

    // Requests to other clients' windows, and any request built from what
    // another client sent: their errors come back here instead of reaching
    // the process-wide error handler.
    bool send(Window to, Atom type, Window about, const long (&data)[5]);
    bool card32(Window w, Atom property, Atom type, uint32_t& value);
    void setProxy();
    void clearProxy();

    Display* _display;
    Window _window;
    Window _root;
    MIRLTESKPanel_100& _panel;
    Window _proxied = 0;
    unsigned long _cursor = 0;
    In _in;
    Out _out;
    struct Atoms {
        Atom aware, proxy, enter, position, status, leave, drop, finished, selection, typeList,
            copy, uriList, targets, wmState, peek, take;
    } _a{};
};

} // namespace tl
