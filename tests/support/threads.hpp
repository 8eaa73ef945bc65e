#pragma once
// The process's live threads, as the kernel counts them.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/patience.hpp"

namespace testing_support {

inline int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// The count once it has come down to `expected`: joined threads leave the
// kernel's list a moment later, and a slow machine makes that moment longer.
inline int settledThreads(int expected) {
    eventually([&] { return threadCount() == expected; }, std::chrono::milliseconds(5));
    return threadCount();
}

} // namespace testing_support
