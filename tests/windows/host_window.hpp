#pragma once
// A host's top-level window for the Windows editor's tests, and the
// thread's message loop run until a condition holds.
#include <windows.h>

#include <chrono>
#include <functional>

namespace wintest {

constexpr double kWait = 20; // seconds: generous, for a loaded machine

// Dispatches the thread's messages until `done` or the time is up.
inline bool pump(const std::function<bool()>& done, double seconds = kWait) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

inline int children(HWND parent) {
    int n = 0;
    EnumChildWindows(
        parent, [](HWND, LPARAM count) { return ++*reinterpret_cast<int*>(count), TRUE; },
        reinterpret_cast<LPARAM>(&n));
    return n;
}

inline HWND firstChild(HWND parent) {
    return GetWindow(parent, GW_CHILD);
}

// A visible top-level window, destroyed with the object.
struct HostWindow {
    HostWindow(int width = 1200, int height = 900) {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = DefWindowProcW;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"tesk test host";
        RegisterClassExW(&c); // fails harmlessly once registered
        window = CreateWindowExW(0, c.lpszClassName, L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                 0, width, height, nullptr, nullptr, c.hInstance, nullptr);
        SetForegroundWindow(window);
        SetFocus(window);
        pump([] { return false; }, 0.05);
    }
    ~HostWindow() {
        if (window) DestroyWindow(window);
        pump([] { return false; }, 0.02);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND window = nullptr;
};

} // namespace wintest
