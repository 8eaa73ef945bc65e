// Watches and timers on the host's run loop.
#include "host/run_loop.hpp"

#include <algorithm>
#include <atomic>

#include "interfaces/ids.hpp"

namespace tlvst {

struct HostLoop::Handler final : mv::Linux::IEventHandler, mv::Linux::ITimerHandler {
    Handler(HostLoop* owner, uint64_t id, bool timer, Callback fire)
        : owner(owner), id(id), timer(timer), fire(std::move(fire)) {}

    mv::Result query(const char* iid, void** out) override {
        if (!out) return mv::kInvalidArgument;
        *out = nullptr;
        if (mv::same(iid, mv::rootID) || mv::same(iid, mv::eventHandlerID))
            *out = static_cast<mv::Linux::IEventHandler*>(this);
        else if (mv::same(iid, mv::timerHandlerID))
            *out = static_cast<mv::Linux::ITimerHandler*>(this);
        else
            return mv::kNoInterface;
        retainRef();
        return mv::kResultOk;
    }
    uint32_t retainRef() override { return uint32_t(refs.fetch_add(1) + 1); }
    uint32_t dropRef() override {
        const int32_t left = refs.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return uint32_t(left);
    }

    void onFDIsSet(int) override { call(); }
    void onTimer() override { call(); }

    void call() {
        if (!owner) return;
        retainRef(); // the callback may stop this handler
        ++calling;
        owner->settle();
        if (!stopped) fire();
        --calling;
        dropRef();
    }

    std::atomic<int32_t> refs{1}; // ours until unregistered, plus the host's
    HostLoop* owner;              // null once unregistered
    uint64_t id;
    bool timer;
    Callback fire;
    bool stopped = false;
    int calling = 0;
};

HostLoop::HostLoop(mv::Linux::IRunLoop* loop) : _loop(loop) {
    _loop->retainRef();
}

HostLoop::~HostLoop() {
    for (Handler* h : _live)
        h->stopped = true;
    _stopped.insert(_stopped.end(), _live.begin(), _live.end());
    _live.clear();
    settle();
    // A handler still in its callback stays registered and does nothing: the
    // host's loop must not be changed from inside it.
    for (Handler* h : _stopped)
        h->owner = nullptr;
    _loop->dropRef();
}

uint64_t HostLoop::watch(int fd, Callback readable) {
    auto* h = new Handler(this, _next, false, std::move(readable));
    if (_loop->registerEventHandler(h, fd) != mv::kResultOk) {
        h->dropRef();
        return 0;
    }
    _live.push_back(h);
    return _next++;
}

uint64_t HostLoop::every(uint32_t milliseconds, Callback fire) {
    auto* h = new Handler(this, _next, true, std::move(fire));
    if (_loop->registerTimer(h, milliseconds) != mv::kResultOk) {
        h->dropRef();
        return 0;
    }
    _live.push_back(h);
    return _next++;
}

void HostLoop::unwatch(uint64_t id) {
    auto it = std::find_if(_live.begin(), _live.end(), [id](Handler* h) { return h->id == id; });
    if (it == _live.end()) return;
    Handler* h = *it;
    _live.erase(it);
    h->stopped = true;
    _stopped.push_back(h);
    settle();
}

void HostLoop::settle() {
    for (size_t i = 0; i < _stopped.size();) {
        Handler* h = _stopped[i];
        if (h->calling > 0) {
            ++i;
            continue;
        }
        _stopped.erase(_stopped.begin() + ptrdiff_t(i));
        leave(h);
    }
}

void HostLoop::leave(Handler* h) {
    if (h->timer)
        _loop->unregisterTimer(h);
    else
        _loop->unregisterEventHandler(h);
    h->owner = nullptr;
    h->fire = nullptr;
    h->dropRef();
}

} // namespace tlvst
