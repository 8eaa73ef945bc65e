#pragma once
// The desktop portal's file chooser (org.freedesktop.portal.FileChooser) over
// the session bus, driven without blocking from the run loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "panel/platform.hpp"
#include "panel/run_loop.hpp"

struct DBusConnection;
struct DBusMessage;

namespace tl {

class Portal {
  public:
    enum class State { probing, available, absent };
    struct Chooser {
        bool save = false;
        std::string title;
        std::string proposedName; // save only
    };
    // The one chosen file:// URI, cancelled, or unclear: an answer that is not
    // exactly one file:// URI of at most kMaxURI bytes.
    using Done = std::function<void(DialogAnswer answer)>;
    static constexpr size_t kMaxURI = 64 * 1024;

    // Connects to the session bus (never by autolaunch) and asks, without
    // waiting, whether a portal runs or can be started.
    Portal(RunLoop& loop, std::string parent);
    ~Portal(); // closes an open request; `done` and `refused` are never called
    Portal(const Portal&) = delete;
    Portal& operator=(const Portal&) = delete;

    // The probe's outcome so far; it moves on through the run loop. A portal
    // that left a request unanswered counts as absent from then on.
    State state() const { return _state; }
    // Shows a chooser. `refused` instead of `done` when the portal turns the
    // request down, does not take it within `kReplyMs`, ends before it
    // answers, or the bus goes away before an answer.
    bool choose(const Chooser& chooser, Done done, std::function<void()> refused);
    static constexpr uint32_t kReplyMs = 5000;
    bool pending() const { return bool(_done); }

  private:
    void pump();
    void handle(DBusMessage* message);
    void reply(DBusMessage* message);
    void response(DBusMessage* message);
    void disconnect();
    void kick(); // writes what is queued; a timer retries while output remains
    uint32_t call(DBusMessage* message);
    void addMatch(const std::string& path, bool add);
    void watchPortal(bool add);
    void match(const std::string& rule, bool add);
    void refuse();
    void unanswered();
    void stopReplyTimer();

    RunLoop& _loop;
    std::string _parent;
    DBusConnection* _bus = nullptr;
    uint64_t _watch = 0, _timer = 0, _replyTimer = 0;
    DBusMessage* _early = nullptr; // a Response that came before the call's reply
    State _state = State::absent;
    uint32_t _hello = 0, _owner = 0, _activatable = 0, _request = 0;
    std::string _unique; // our name on the bus
    std::string _portal; // the portal's unique name, from its reply
    std::string _handle; // the request object's path
    Done _done;
    std::function<void()> _refused;
    uint32_t _tokens = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tl
