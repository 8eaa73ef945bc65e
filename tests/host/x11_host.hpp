/*
 * Drives an editor from one thread as a host would: registrations made on PollLoop fill two lists,
 * and runUntil waits on them with poll and calls the handlers back. HostFrame hands that loop to a
 * caller who queries for it, and records resize requests before passing them to the view. Parent
 * opens its own X connection, supplies the window id to embed into, and reads back child windows,
 * sizes and pixels. No handler is called outside runUntil and run, so a test pumps the loop before
 * it looks at results.
 */
#pragma once
// The host side of the editor on Linux, as small as the tests need: a poll run
// loop implementing Linux::IRunLoop, a frame that offers it, and a top-level
// X window to parent the editor in, with a way to read its pixels.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "interfaces/ids.hpp"
#include "interfaces/linux.hpp"
#include "interfaces/view.hpp"
#include "minimal_host.hpp"

namespace host {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class PollLoop final : public Counted<mv::Linux::IRunLoop> {
  public:
    mv::Result query(const char* iid, void** out) override {
        if (!out) return mv::kInvalidArgument;
        *out = nullptr;
        if (!mv::same(iid, mv::rootID) && !mv::same(iid, mv::runLoopID)) return mv::kNoInterface;
        *out = this;
        // The caller owns this reference and gives it back with dropRef.
        retainRef();
        return mv::kResultOk;
    }

    mv::Result registerEventHandler(mv::Linux::IEventHandler* h, int fd) override {
        if (!h || fd < 0) return mv::kInvalidArgument;
        // One reference is held per registration and given back by the matching unregister call,
        // so a listed handler stays alive.
        h->retainRef();
        fds.push_back({h, fd});
        return mv::kResultOk;
    }
    mv::Result unregisterEventHandler(mv::Linux::IEventHandler* h) override {
        // Counted before the lookup, so the call counts even if the handler is not in this list.
        if (h == current) ++insideOwnCallback;
        auto it = std::find_if(fds.begin(), fds.end(), [h](const Fd& f) { return f.h == h; });
        if (it == fds.end()) return mv::kInvalidArgument;
        fds.erase(it);
        h->dropRef();
        return mv::kResultOk;
    }
    mv::Result registerTimer(mv::Linux::ITimerHandler* h, uint64_t ms) override {
        if (!h || ms == 0) return mv::kInvalidArgument;
        h->retainRef();
        timers.push_back({h, ms, Clock::now() + milliseconds(ms)});
        return mv::kResultOk;
    }
    mv::Result unregisterTimer(mv::Linux::ITimerHandler* h) override {
        if (h == current) ++insideOwnCallback;
        auto it =
            std::find_if(timers.begin(), timers.end(), [h](const Timer& t) { return t.h == h; });
        if (it == timers.end()) return mv::kInvalidArgument;
        timers.erase(it);
        h->dropRef();
        return mv::kResultOk;
    }

    // Runs the loop until `done` or `limit`; whether `done` came true.
    bool runUntil(const std::function<bool()>& done,
                  milliseconds limit = testing_support::kPatience) {
        // The condition is tested before the deadline, so one that comes true during the last pass
        // still returns true.
        const auto until = Clock::now() + limit;
        while (!done()) {
            const auto now = Clock::now();
            if (now >= until) return false;
            // The wait ends at the nearest timer or at the limit: with 40 ms left and a timer due
            // in 8 ms, poll waits at most 8 ms.
            auto next = until;
            for (const Timer& t : timers)
                next = std::min(next, t.next);
            // Rebuilt on each pass because callbacks may change the list. With no descriptors,
            // poll is a plain sleep.
            std::vector<pollfd> watched;
            for (const Fd& f : fds)
                watched.push_back({f.fd, POLLIN, 0});
            // An overdue timer gives a negative wait, which is raised to 0 below because poll
            // takes a negative timeout as no limit at all.
            const int wait = int(std::chrono::duration_cast<milliseconds>(next - now).count());
            poll(watched.data(), watched.size(), std::max(wait, 0));
            for (const pollfd& p : watched) {
                if (!(p.revents & (POLLIN | POLLHUP))) continue;
                // Handlers may come and go inside callbacks.
                auto it =
                    std::find_if(fds.begin(), fds.end(), [&](const Fd& f) { return f.fd == p.fd; });
                if (it == fds.end()) continue;
                mv::Linux::IEventHandler* h = it->h;
                current = h;
                h->onFDIsSet(p.fd);
                current = nullptr;
            }
            const auto fired = Clock::now();
            // Due handlers are collected first, since onTimer may add or remove timers and so
            // invalidate an iterator into the list.
            std::vector<mv::Linux::ITimerHandler*> due;
            for (Timer& t : timers)
                if (t.next <= fired) {
                    due.push_back(t.h);
                    // Counted from now, not from the missed time, so a late pass gives one tick: a
                    // 10 ms timer served after 35 ms fires once, not three times.
                    t.next = fired + milliseconds(t.ms);
                }
            for (mv::Linux::ITimerHandler* h : due) {
                // An earlier callback in this pass may have unregistered this handler and dropped
                // its reference, so the pointer is only compared here, not followed.
                if (std::none_of(timers.begin(), timers.end(),
                                 [h](const Timer& t) { return t.h == h; }))
                    continue;
                current = h;
                h->onTimer();
                current = nullptr;
                ++ticks;
            }
        }
        return true;
    }
    void run(milliseconds time) {
        // The condition stays false, so the loop runs for the whole time.
        runUntil([] { return false; }, time);
    }

    struct Fd {
        mv::Linux::IEventHandler* h;
        int fd;
    };
    struct Timer {
        mv::Linux::ITimerHandler* h;
        uint64_t ms;
        Clock::time_point next;
    };
    std::vector<Fd> fds;
    std::vector<Timer> timers;
    const void* current = nullptr; // the handler in its callback
    int insideOwnCallback = 0;     // unregistrations from inside a handler's own callback
    // Timer callbacks delivered; descriptor events are not counted.
    int ticks = 0;
};

// A host frame; offers `loop` when it is set.
class HostFrame final : public Counted<mv::Frame> {
  public:
    explicit HostFrame(PollLoop* loop) : loop(loop) {}
    mv::Result query(const char* iid, void** out) override {
        if (!out) return mv::kInvalidArgument;
        *out = nullptr;
        // The reference taken here is on the loop, not on the frame. Without a loop the request
        // falls through to kNoInterface.
        if (mv::same(iid, mv::runLoopID) && loop) return loop->query(iid, out);
        if (!mv::same(iid, mv::rootID) && !mv::same(iid, mv::frameID)) return mv::kNoInterface;
        *out = this;
        retainRef();
        return mv::kResultOk;
    }
    mv::Result resizeView(mv::View* view, mv::Bounds* r) override {
        // Copied before the view gets the pointer, so the list keeps the bounds as they were asked
        // for.
        resized.push_back(*r);
        return view->resize(r);
    }
    // Not retained here, so the loop has to outlive the frame.
    PollLoop* loop;
    std::vector<mv::Bounds> resized;
};

// A mapped top-level window on a connection of the test's own.
struct Parent {
    Parent() {
        display = XOpenDisplay(nullptr);
        if (!display) return;
        XSetWindowAttributes a{};
        a.background_pixel = 0x336699;
        a.override_redirect = True; // stays where it is put, with or without a manager
        window =
            XCreateWindow(display, DefaultRootWindow(display), 0, 0, 2000, 1400, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
        XMapRaised(display, window);
        // Waits until the server has handled the requests, so the window exists before another
        // connection uses its id.
        XSync(display, False);
    }
    ~Parent() {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;

    // Carries the window's number in a pointer-sized value; it is not an address to read from.
    void* id() const { return reinterpret_cast<void*>(uintptr_t(window)); }

    std::vector<Window> children() const {
        XSync(display, False);
        Window root = 0, parent = 0, *list = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(display, window, &root, &parent, &list, &n)) {
            out.assign(list, list + n);
            if (list) XFree(list);
        }
        return out;
    }
    Window child() const {
        // XQueryTree lists children from bottom to top, so the front one is the lowest in the
        // stack.
        auto c = children();
        return c.empty() ? 0 : c.front();
    }
    // Size of the first child window, {0, 0} without one.
    std::pair<int, int> childSize() const {
        XWindowAttributes a{};
        Window c = child();
        if (!c || !XGetWindowAttributes(display, c, &a)) return {0, 0};
        return {a.width, a.height};
    }
    // 0xRRGGBB of the first child at (x, y) in its pixels.
    uint32_t pixel(int x, int y) const {
        Window c = child();
        // All ones marks a failure. A real pixel is masked to 24 bits and cannot equal it.
        if (!c) return 0xFFFFFFFF;
        XImage* image = XGetImage(display, c, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xFFFFFFFF;
        const uint32_t p = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
    Window focus() const {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(display, &w, &revert);
        return w;
    }

    Display* display = nullptr;
    Window window = 0;
};

} // namespace host
