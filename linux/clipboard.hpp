#pragma once
// The CLIPBOARD selection for one window: owning it to offer text, serving
// other clients' requests for it, and asking its owner for text. The window
// passes every X event to `handle` and calls `serve` once a loop turn.
// Main thread only.
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "panel/platform.hpp"

// Xlib's own names, without its macros (Xlib defines Status, Bool, None, ...).
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef union _XEvent XEvent;

namespace tl {

class Clipboard {
  public:
    using Time = unsigned long; // an X server timestamp; 0 for "now"

    Clipboard(Display* display, Window window);
    ~Clipboard(); // gives the selection up if we own it
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // Owns CLIPBOARD with `utf8` as its text, from the event at `time`.
    void offer(const std::string& utf8, Time time);
    // Asks the owner for text; `done` gets it once it arrives, or nothing when
    // there is none. One request at a time: a new one drops the one before.
    void request(Pasted done, Time time);
    // True when the event belonged to the clipboard.
    bool handle(XEvent& e);
    // Answers the requests that arrived, `kSlice` at most, so that a flood of
    // them leaves the loop its time; the rest wait for the next call.
    void serve();
    // Drops a request whose owner has not answered in time; from the timer.
    void tick();
    static constexpr size_t kSlice = 32;
    static constexpr size_t kQueue = 256; // requests beyond these go unanswered

    bool owned() const { return _owned; }
    // Another window of the program's own (made on another connection) whose
    // properties no requestor may name; ours and the roots are always refused.
    void guard(Window other) { _guarded = other; }

  private:
    using Atom = unsigned long;
    using Clock = std::chrono::steady_clock;

    struct Request {
        Window requestor;
        Atom selection, target, property;
        Time time;
    };
    void serve(const Request& r);
    bool guarded(Window w) const;
    void arrived(const XEvent& e);
    void chunk(); // the next piece of an incremental answer
    void answer(PasteAnswer text);

    Display* _display;
    Window _window;
    Window _guarded = 0;
    unsigned long _base = 0, _mask = 0; // the ids our connection makes
    bool _owned = false;
    std::string _text; // what we offer while we own the selection
    std::deque<Request> _requests;
    Pasted _waiting; // the request in flight, if any
    Atom _asked = 0; // the target it asked for
    Time _askedAt = 0;
    Clock::time_point _since;
    bool _incr = false;  // the answer comes in pieces
    Atom _incrType = 0;  // of the pieces
    std::string _pieces; // so far
    struct Atoms {
        Atom clipboard, targets, utf8, text, plain, plainUtf8, timestamp, incr, property;
    } _a{};
};

} // namespace tl
