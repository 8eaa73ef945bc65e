#include "standalone/top_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "panel/layout.hpp"
#include "standalone/icon.hpp"

// After our headers: Xlib's macros (None, Status) would clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

namespace tesk {
namespace {

constexpr double kMinScale = 0.5, kMaxScale = 4;

std::optional<double> positive(const char* text) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
}

std::function<void()>& lostX() {
    static std::function<void()> lost;
    return lost;
}

int onXError(Display* display, XErrorEvent* e) {
    char text[128] = {};
    XGetErrorText(display, e->error_code, text, sizeof text);
    std::fprintf(stderr, "tesk-standalone: X error ignored: %s (request %d.%d)\n", text,
                 int(e->request_code), int(e->minor_code));
    return 0;
}

[[noreturn]] int onXLost(Display*) {
    std::fprintf(stderr, "tesk-standalone: the connection to the X server was lost\n");
    if (auto lost = std::exchange(lostX(), nullptr)) lost();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1); // the displays are gone: nothing else may touch them
}

} // namespace

void guardX(std::function<void()> lost) {
    lostX() = std::move(lost);
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXLost);
}

std::optional<double> scaleFrom(const char* gdkScale, const char* resources) {
    if (auto s = positive(gdkScale)) return std::clamp(std::floor(*s), kMinScale, kMaxScale);
    if (!resources) return std::nullopt;
    // One "name:\tvalue" a line.
    for (const char* line = resources; *line;) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end ? size_t(end - line) : std::strlen(line);
        std::string entry(line, length);
        if (entry.rfind("Xft.dpi:", 0) == 0) {
            const std::string value = entry.substr(8);
            if (auto dpi = positive(value.c_str()))
                return std::clamp(*dpi / 96.0, kMinScale, kMaxScale);
        }
        line += length + (end ? 1 : 0);
    }
    return std::nullopt;
}

TopWindow::TopWindow(tl::RunLoop& loop, std::optional<double> scale, const std::string& title,
                     std::function<void()> closed)
    : _loop(loop), _closed(std::move(closed)) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    _display = display;
    _scale = scale.value_or(
        scaleFrom(std::getenv("GDK_SCALE"), XResourceManagerString(display)).value_or(1));
    const int width = int(std::lround(tl::kPanelWidth * _scale));
    const int height = int(std::lround(tl::kPanelHeight * _scale));
    const int screen = DefaultScreen(display);
    _window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(width),
                                  unsigned(height), 0, BlackPixel(display, screen),
                                  BlackPixel(display, screen));
    XSelectInput(display, _window, StructureNotifyMask);

    XStoreName(display, _window, title.c_str());
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, _window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    int(title.size()));
    XClassHint cls{const_cast<char*>("tesk-standalone"), const_cast<char*>(kWindowClass)};
    XSetClassHint(display, _window, &cls);
    const std::vector<unsigned long> icon = windowIcon();
    if (!icon.empty())
        XChangeProperty(display, _window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(icon.data()),
                        int(icon.size()));
    XSizeHints size{};
    size.flags = PMinSize | PMaxSize;
    size.min_width = size.max_width = width;
    size.min_height = size.max_height = height;
    XSetWMNormalHints(display, _window, &size);
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(display, _window, &hints);
    const long pid = long(getpid());
    XChangeProperty(display, _window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom remove = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, _window, &remove, 1);
    _deleteAtom = remove;
    XFlush(display);
    _watch = _loop.watch(ConnectionNumber(display), [this] { pump(); });
}

TopWindow::~TopWindow() {
    if (_watch) _loop.unwatch(_watch);
    auto* display = static_cast<Display*>(_display);
    if (!display) return;
    if (_window) XDestroyWindow(display, _window);
    XCloseDisplay(display);
}

void TopWindow::show() {
    auto* display = static_cast<Display*>(_display);
    if (!_window) return;
    XMapWindow(display, _window);
    XFlush(display);
}

void TopWindow::pump() {
    auto* display = static_cast<Display*>(_display);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        const bool asked = event.type == ClientMessage && event.xclient.window == _window &&
                           Atom(event.xclient.data.l[0]) == Atom(_deleteAtom);
        // Another client can send a DestroyNotify; only the server's is true.
        const bool destroyed = event.type == DestroyNotify && !event.xany.send_event;
        if ((asked || destroyed) && _closed) _closed();
    }
}

} // namespace tesk
