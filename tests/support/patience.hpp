#pragma once
// How long a test waits for what it checks (a render, a window, a sound, a
// helper's answer). A pass returns as soon as the condition holds, so the
// limit only ends a run that has gone wrong: a small, loaded or emulated
// machine makes the tests slower, never makes them fail.
#include <chrono>

namespace testing_support {

constexpr std::chrono::seconds kPatience{120};
constexpr double kPatienceSeconds = 120;

} // namespace testing_support
