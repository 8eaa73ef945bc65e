#pragma once
// The host side of the editor on Windows, as small as the tests need: a
// top-level window as the host's frame, its child windows, input posted as
// the system sends it, the child's pixels (and as a PNG through WIC), and the
// process's GDI and USER object counts.
#include <windows.h>

#include <wincodec.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "d2d/com.hpp"
#include "d2d/image.hpp"
#include "panel/layout.hpp"
#include "support/message_loop.hpp"

namespace wintest {

using testing_support::serveFor;
using testing_support::serveUntil;

// The host's window: a shown top-level window (a popup, so that no size limit
// of the screen applies) on this thread, with OLE started as hosts start it.
// It lasts as long as the process (topWindow): without a window manager,
// Wine waits two seconds for every active window it hides.
struct TopWindow {
    TopWindow() {
        OleInitialize(nullptr);
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = DefWindowProcW;
        c.hInstance = GetModuleHandleW(nullptr);
        c.hbrBackground = HBRUSH(GetStockObject(GRAY_BRUSH));
        c.lpszClassName = L"tesk test host";
        RegisterClassExW(&c);
        window = CreateWindowExW(0, c.lpszClassName, L"test host",
                                 WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 1000, 720, nullptr,
                                 nullptr, c.hInstance, nullptr);
    }
    TopWindow(const TopWindow&) = delete;
    TopWindow& operator=(const TopWindow&) = delete;

    // Active with the keyboard, the pointer away from where the editor goes
    // (no hover in its pictures), as each test starts.
    void ready() const {
        SetCursorPos(1270, 1010);
        SetForegroundWindow(window);
        SetFocus(window);
        serveFor(std::chrono::milliseconds(20));
    }

    // Makes the client area `width` × `height` pixels.
    void fit(int width, int height) const {
        SetWindowPos(window, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // Every window under ours, children of children too.
    std::vector<HWND> children() const {
        std::vector<HWND> out;
        EnumChildWindows(
            window,
            [](HWND w, LPARAM list) {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
                return TRUE;
            },
            LPARAM(&out));
        return out;
    }
    HWND child() const { return GetWindow(window, GW_CHILD); }

    HWND window = nullptr;
};

inline TopWindow& topWindow() {
    static TopWindow* const window = new TopWindow(); // never closed: see above
    window->ready();
    return *window;
}

// Client size of `w` in pixels, {0, 0} without one.
inline std::pair<int, int> clientSize(HWND w) {
    RECT r{};
    if (!w || !GetClientRect(w, &r)) return {0, 0};
    return {int(r.right - r.left), int(r.bottom - r.top)};
}

// 0xRRGGBB of `w` at (x, y) in its pixels; 0xFFFFFFFF where there is none.
inline uint32_t pixel(HWND w, int x, int y) {
    HDC dc = w ? GetDC(w) : nullptr;
    if (!dc) return 0xFFFFFFFF;
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    if (c == CLR_INVALID) return 0xFFFFFFFF;
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

// The middle of a region of the panel in pixels at `scale`.
inline POINT centre(int region, double scale) {
    const tl::Rect r = tl::area(region);
    return {LONG((r.x + r.width / 2) * scale), LONG((r.y + r.height / 2) * scale)};
}

// Input posted to `w` as the system sends it, in its client pixels. The real
// pointer is put over the point first (a hover or leave looks at it); later
// moves of a drag are posted only, as the pointer's own motion would add
// moves without the button.
inline LPARAM at(POINT p) {
    return MAKELPARAM(p.x, p.y);
}
inline void pointTo(HWND w, POINT p) {
    POINT screen = p;
    ClientToScreen(w, &screen);
    SetCursorPos(screen.x, screen.y);
    serveFor(std::chrono::milliseconds(20));
}
inline void press(HWND w, POINT p) {
    pointTo(w, p);
    PostMessageW(w, WM_MOUSEMOVE, 0, at(p));
    PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at(p));
}
inline void dragTo(HWND w, POINT p) {
    PostMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, at(p));
}
inline void release(HWND w, POINT p) {
    PostMessageW(w, WM_LBUTTONUP, 0, at(p));
}
inline void click(HWND w, POINT p) {
    press(w, p);
    release(w, p);
}
// Characters as TranslateMessage would make them.
inline void type(HWND w, const std::wstring& text) {
    for (wchar_t c : text)
        PostMessageW(w, WM_CHAR, WPARAM(c), 1);
}
// A key pressed and released; the loop's TranslateMessage adds its character.
inline void key(HWND w, UINT vk) {
    const LPARAM scan = LPARAM(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(w, WM_KEYDOWN, vk, 1 | scan);
    PostMessageW(w, WM_KEYUP, vk, LPARAM(1 | scan | 1 << 30 | 1u << 31));
}

// The client area of `w` as straight BGRA rows: read from its DC (what the
// screen shows), or as the window prints itself (beyond the screen too).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;
    bool operator==(const Picture&) const = default;
};

inline Picture capture(HWND w, bool print = false) {
    Picture out;
    const auto [width, height] = clientSize(w);
    if (width < 1 || height < 1) return out;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(w);
    HDC memory = CreateCompatibleDC(dc);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib && bits) {
        HGDIOBJ old = SelectObject(memory, dib);
        if (print ? PrintWindow(w, memory, PW_CLIENTONLY)
                  : BitBlt(memory, 0, 0, width, height, dc, 0, 0, SRCCOPY)) {
            GdiFlush();
            const auto* from = static_cast<const uint8_t*>(bits);
            out.width = width;
            out.height = height;
            out.bgra.assign(from, from + size_t(width) * size_t(height) * 4);
            for (size_t i = 3; i < out.bgra.size(); i += 4)
                out.bgra[i] = 255; // a window's pixels are opaque
        }
        SelectObject(memory, old);
        DeleteObject(dib);
    }
    DeleteDC(memory);
    ReleaseDC(w, dc);
    return out;
}

// Needs COM on this thread (TopWindow starts it).
inline bool writePng(const Picture& picture, const std::string& path) {
    tl::Com<IWICImagingFactory> wic;
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IWICImagingFactory), wic.outVoid())) &&
           tl::writeBgraPng(wic.get(), path, picture.width, picture.height, picture.bgra);
}

// This process's GDI and USER objects. Wine 8 answers 0 for both: the tests
// then say so and compare nothing.
inline std::pair<DWORD, DWORD> guiObjects() {
    return {GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS),
            GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)};
}

inline std::wstring className(HWND w) {
    wchar_t name[256] = {};
    const int n = w ? GetClassNameW(w, name, 256) : 0;
    return std::wstring(name, size_t(n > 0 ? n : 0));
}

inline bool registered(HMODULE module, const std::wstring& name) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    return !name.empty() && GetClassInfoExW(module, name.c_str(), &c);
}

} // namespace wintest
