#pragma once
// The process's live threads, as the kernel counts them.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#endif

#include "support/patience.hpp"

namespace testing_support {

#ifdef _WIN32
inline int threadCount() {
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (all == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (bool more = Thread32First(all, &entry); more; more = Thread32Next(all, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(all);
    return count;
}
#else
inline int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}
#endif

// The count once it has come down to `expected`: joined threads leave the
// kernel's list a moment later, and a slow machine makes that moment longer.
inline int settledThreads(int expected) {
    eventually([&] { return threadCount() == expected; }, std::chrono::milliseconds(5));
    return threadCount();
}

} // namespace testing_support
