#pragma once
// How long a test waits for what it checks (a render, a window, a sound, a
// helper's answer). A pass returns as soon as the condition holds, so the
// limit only ends a run that has gone wrong: a small, loaded or emulated
// machine makes the tests slower, never makes them fail.
#include <chrono>
#include <thread>

namespace testing_support {

constexpr std::chrono::seconds kPatience{120};
constexpr double kPatienceSeconds = 120;

// Calls `done` every `step` until it holds; false once the patience is over.
template <class Done, class Step = std::chrono::milliseconds>
bool eventually(Done&& done, Step step = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace testing_support
