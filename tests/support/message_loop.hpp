#pragma once
// The host's message loop on Windows as the tests run it: waits for the
// thread's messages and dispatches them, counting the timer messages served.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "support/patience.hpp"

namespace testing_support {

inline int timerMessages = 0; // WM_TIMER messages dispatched so far

// Waits up to `wait` for a message, then dispatches every queued one.
inline void serveMessages(std::chrono::milliseconds wait) {
    MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(std::max<int64_t>(wait.count(), 0)), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_TIMER) ++timerMessages;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Serves messages until `done` (looked at every `step`) or `limit`; whether
// `done` came true.
template <class Done>
bool serveUntil(Done&& done, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        serveMessages(step);
    }
    return true;
}

inline void serveFor(std::chrono::milliseconds time) {
    serveUntil([] { return false; }, time);
}

} // namespace testing_support
