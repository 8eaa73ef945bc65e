#pragma once
// The CLIPBOARD selection for one window: owning it to offer text, serving
// other clients' requests for it, and asking its owner for text. The window
// passes every X event to `handle`. Main thread only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Xlib's own names, without its macros (Xlib defines Status, Bool, None, ...).
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef union _XEvent XEvent;

namespace tl {

class Clipboard {
  public:
    using Time = unsigned long; // an X server timestamp; 0 for "now"
    using Pasted = std::function<void(std::optional<std::string> text)>;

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
    // Drops a request whose owner has not answered in time; from the timer.
    void tick();

    bool owned() const { return _owned; }

  private:
    using Atom = unsigned long;
    using Clock = std::chrono::steady_clock;

    void serve(const XEvent& e);
    void arrived(const XEvent& e);
    void answer(std::optional<std::string> text);

    Display* _display;
    Window _window;
    bool _owned = false;
    std::string _text; // what we offer while we own the selection
    Pasted _waiting;   // the request in flight, if any
    Atom _asked = 0;   // the target it asked for
    Time _askedAt = 0;
    Clock::time_point _since;
    struct Atoms {
        Atom clipboard, targets, utf8, text, plain, plainUtf8, timestamp, incr, property;
    } _a{};
};

} // namespace tl
