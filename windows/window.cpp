// The panel's Win32 window: messages in, pictures out.
#include "windows/window.hpp"

#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "audiofile/folders.hpp"
#include "d2d/canvas.hpp"
#include "d2d/fonts.hpp"
#include "panel/keys.hpp"
#include "panel/layout.hpp"
#include "windows/clipboard.hpp"
#include "windows/drag.hpp"
#include "windows/module.hpp"

namespace tl {
namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRunDialog = WM_APP + 1; // posted: a modal dialog's loop, outside any host call
constexpr UINT kRunDrag = WM_APP + 2;   // posted: the modal drag loop
constexpr UINT kDpiChanged = 0x02E0;    // WM_DPICHANGED: a top-level window's
constexpr UINT kDpiChangedAfterParent = 0x02E3; // WM_DPICHANGED_AFTERPARENT: a child's

// The window class, one per module: several copies of the module (or
// different modules built from this code) may be loaded in one host. It is
// registered with the first window and unregistered with the last, so none
// is left when the module unloads.
struct WindowClass {
    std::wstring name;
    ATOM atom = 0;
    // PanelWindow objects holding the class; the destructor that brings this to 0 unregisters it
    // and resets all three fields.
    int windows = 0;
};
WindowClass windowClass; // main thread

// Indexed by tl::Cursor. Windows has no open hand: the four-headed move
// arrow tells as well that the place is to be dragged from.
const LPCSTR kCursors[] = {IDC_ARROW, IDC_HAND, IDC_SIZEALL, IDC_SIZENS, IDC_SIZEWE};

// The table holds integer resource ids in pointer form, recast here for the wide call. The shape
// must lie inside the table: cursor() checks that before it stores one. System cursors are shared
// and need no freeing.
HCURSOR systemCursor(Cursor shape) {
    return LoadCursorW(nullptr, MAKEINTRESOURCEW(ULONG_PTR(kCursors[size_t(shape)])));
}

// Per-monitor DPI awareness for the window made while it is in force, where
// the system has it (not Windows 7, nor an older Wine).
class DpiAware {
  public:
    DpiAware() {
        using Set = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
        // Looked up at run time, because a direct import would keep the module from loading where
        // user32 lacks the function.
        const HMODULE user = GetModuleHandleW(L"user32.dll");
        _set = user ? reinterpret_cast<Set>(reinterpret_cast<void*>(
                          GetProcAddress(user, "SetThreadDpiAwarenessContext")))
                    : nullptr;
        if (!_set) return;
        // The call returns the thread's former context, or null when refused, so a null _old means
        // that nothing was changed. The second form is tried only after the first was refused.
        _old = _set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        if (!_old) _old = _set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    }
    ~DpiAware() { restore(); }
    // Clearing _old lets this run twice: PanelWindow's constructor may restore early, and the
    // destructor then does nothing.
    void restore() {
        if (_set && _old) _set(_old);
        _old = nullptr;
    }
    bool active() const { return _old != nullptr; }

  private:
    DPI_AWARENESS_CONTEXT(WINAPI* _set)(DPI_AWARENESS_CONTEXT) = nullptr;
    DPI_AWARENESS_CONTEXT _old = nullptr;
};

// The window's pixels per point from its DPI; 0 where the system cannot say.
double dpiScale(HWND window) {
    using Get = UINT(WINAPI*)(HWND);
    const HMODULE user = GetModuleHandleW(L"user32.dll");
    const auto get = user ? reinterpret_cast<Get>(
                                reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")))
                          : nullptr;
    const UINT dpi = get ? get(window) : 0;
    // 96 dots per inch is scale 1, so 144 gives 1.5.
    return dpi ? dpi / 96.0 : 0;
}

std::optional<Key> namedKey(WPARAM key) {
    switch (key) {
    case VK_BACK:
        return Key::backSpace;
    case VK_DELETE:
        return Key::del;
    case VK_LEFT:
        return Key::left;
    case VK_RIGHT:
        return Key::right;
    case VK_HOME:
        return Key::home;
    case VK_END:
        return Key::end;
    case VK_RETURN:
        return Key::enter;
    case VK_ESCAPE:
        return Key::escape;
    }
    return std::nullopt;
}

// The top bit, the sign of the result, means down. GetKeyState tells the state as of the message
// being handled, not of this instant, so it matches the key that came with it.
bool held(int key) {
    return GetKeyState(key) < 0;
}

} // namespace

struct PanelWindow::D2D {
    Com<ID2D1Factory> factory;
    // Null until the first paint, and again after Direct2D has asked for a new one; paint makes it
    // when it is missing.
    Com<ID2D1DCRenderTarget> target;
};

// An early return leaves an object without a panel; its destructor still undoes the steps already
// taken, going by _ole, _registered and the pointers. A scale that is zero, negative, infinite or
// not a number becomes 1.
PanelWindow::PanelWindow(HWND parent, double scale, Engine* engine, ControlSink* sink)
    : _engine(engine), _sink(sink), _scale(scale > 0 && std::isfinite(scale) ? scale : 1),
      _d2d(std::make_unique<D2D>()) {
    if (!parent || !IsWindow(parent) || !engine) return;
    if (!fontCollection()) useFonts(programFonts()); // the faces load their module's
    const HRESULT ole = OleInitialize(nullptr);
    // S_FALSE means that OLE was already running on this thread; that too must be matched by an
    // OleUninitialize.
    _ole = ole == S_OK || ole == S_FALSE;
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                                 _d2d->factory.outVoid())))
        return;

    const HINSTANCE module = win::thisModule();
    if (!windowClass.atom) {
        wchar_t name[64];
        std::swprintf(name, std::size(name), L"MIRL TESK 1.0 panel %p", static_cast<void*>(module));
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        // Without this style Windows sends no WM_LBUTTONDBLCLK, and press would never count past
        // one click.
        c.style = CS_DBLCLKS;
        c.lpfnWndProc = procedure;
        c.hInstance = module;
        c.hCursor = nullptr; // WM_SETCURSOR sets it
        c.lpszClassName = name;
        windowClass.atom = RegisterClassExW(&c);
        if (!windowClass.atom) return;
        windowClass.name = name;
    }
    // Counted before the window is made; _registered has the destructor take it back even when
    // creation fails.
    ++windowClass.windows;
    _registered = true;

    DpiAware aware;
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    // The last argument, this, reaches procedure with WM_NCCREATE, which sets _window before the
    // call returns.
    _window = CreateWindowExW(0, windowClass.name.c_str(), L"MIRL TESK 1.0", style, 0, 0,
                              pixelWidth(), pixelHeight(), parent, nullptr, module, this);
    if (!_window && aware.active()) {
        // A parent of another awareness may refuse the child: take its own.
        aware.restore();
        _window = CreateWindowExW(0, windowClass.name.c_str(), L"MIRL TESK 1.0", style, 0, 0,
                                  pixelWidth(), pixelHeight(), parent, nullptr, module, this);
    }
    if (!_window) return;

    // Made only once the window exists, as it is given this object to call back. Until then
    // handle() leaves messages to Windows.
    _panel = std::make_unique<MIRLTESKPanel_100>(engine, sink, *this);
    // Without OLE, or when registration is refused, the window works on but takes no drops.
    if (_ole) {
        win::DropHandler drops;
        drops.entered = [this](const std::vector<std::string>& paths) {
            return _panel ? _panel->dragEntered(paths) : DragOperation::none;
        };
        drops.exited = [this] {
            if (_panel) _panel->dragExited();
        };
        drops.dropped = [this](const std::vector<std::string>& paths) {
            return _panel && _panel->performDrop(paths);
        };
        _drops = win::acceptDrops(_window, std::move(drops));
    }
    repaint();
}

// The order matters. _alive goes first, so that a dialog still running answers no one; the drop
// target is revoked before the panel its handlers call is gone; the window is destroyed before its
// class is released; and OLE, which the revoking needs, is closed last.
PanelWindow::~PanelWindow() {
    *_alive = false;
    if (_panel) _panel->detach();
    stopTimer();
    _dialog.reset(); // an open dialog's answer goes nowhere now
    _drops.reset();
    _panel.reset();
    if (_window) {
        // Done before the window goes, as afterwards it has neither the focus nor a parent to fall
        // back on.
        if (_focused && GetFocus() == _window) {
            const HWND back = IsWindow(_previousFocus) ? _previousFocus : GetParent(_window);
            SetFocus(back);
        }
        DestroyWindow(_window); // WM_NCDESTROY forgets it
    }
    _d2d.reset();
    // A class cannot be unregistered while a window of it exists, hence after DestroyWindow.
    if (_registered && --windowClass.windows == 0 && windowClass.atom) {
        UnregisterClassW(windowClass.name.c_str(), win::thisModule());
        windowClass = WindowClass();
    }
    if (_ole) OleUninitialize();
}

std::wstring PanelWindow::className() {
    return windowClass.atom ? windowClass.name : std::wstring();
}

int PanelWindow::pixelWidth() const {
    return int(std::lround(kPanelWidth * _scale));
}

int PanelWindow::pixelHeight() const {
    return int(std::lround(kPanelHeight * _scale));
}

// The object is found through the window's user data, set at WM_NCCREATE and cleared at
// WM_NCDESTROY; messages outside that span get the default treatment. Clearing _window as well
// covers a host that destroys the parent first: methods that test _window then leave the dead
// handle alone.
LRESULT CALLBACK PanelWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<PanelWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<PanelWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, w, l);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->_window = nullptr;
        return DefWindowProcW(window, message, w, l);
    }
    return self->handle(message, w, l);
}

LRESULT PanelWindow::handle(UINT message, WPARAM w, LPARAM l) {
    const HWND window = _window;
    if (!_panel) return DefWindowProcW(window, message, w, l); // while being made
    MIRLTESKPanel_100& panel = *_panel;
    // The coordinates are signed, since under capture the pointer may be left of or above the
    // window. At scale 1.5, pixel 300 is point 200.
    const auto at = [this](LPARAM p) {
        return Point{GET_X_LPARAM(p) / _scale, GET_Y_LPARAM(p) / _scale};
    };
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(window, &ps);
        if (dc) {
            // Cut to the panel's own size, which the window may exceed if the host has stretched
            // it.
            RECT area = ps.rcPaint;
            area.right = std::min<LONG>(area.right, pixelWidth());
            area.bottom = std::min<LONG>(area.bottom, pixelHeight());
            if (area.right > area.left && area.bottom > area.top) paint(dc, area);
        }
        EndPaint(window, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint(reinterpret_cast<HDC>(w), RECT{0, 0, pixelWidth(), pixelHeight()});
        return 0;
    case WM_ERASEBKGND:
        return 1; // the panel paints every pixel: no flicker
    case WM_TIMER:
        if (w != kRefreshTimer) break;
        panel.tick();
        // The prompt may have opened or closed during the call, so the keyboard focus is matched
        // to it here, as after the presses and keys below.
        focus();
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        press(l, w, message == WM_LBUTTONDBLCLK);
        focus();
        return 0;
    case WM_LBUTTONUP:
        // A press that ended earlier, through lost capture or a file drag, gets no second release.
        if (!_pressed) return 0;
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case would
        // otherwise release the panel too.
        _pressed = false;
        if (GetCapture() == window) ReleaseCapture();
        panel.release(at(l));
        focus();
        return 0;
    case WM_CAPTURECHANGED:
        // Taken by another window while pressed: the press ends where it is.
        if (_pressed && reinterpret_cast<HWND>(l) != window) {
            _pressed = false;
            // This message carries no position, so the cursor's own is read and converted to
            // client pixels.
            POINT p{};
            GetCursorPos(&p);
            ScreenToClient(window, &p);
            panel.release({p.x / _scale, p.y / _scale});
        }
        return 0;
    case WM_MOUSEMOVE:
        if (!_tracking) {
            // One request yields one WM_MOUSELEAVE. That case clears _tracking, so the next move
            // asks again.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            _tracking = TrackMouseEvent(&track);
        }
        if (_pressed)
            panel.drag(at(l), w & MK_SHIFT);
        else
            panel.move(at(l));
        return 0;
    case WM_MOUSELEAVE:
        _tracking = false;
        // With the button down, capture keeps the drag going outside the window, so the panel is
        // not told that the pointer left.
        if (!_pressed) panel.leave();
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(l) != HTCLIENT) break;
        SetCursor(systemCursor(_shape));
        return TRUE;
    case WM_GETDLGCODE:
        // A host's dialog loop must leave Enter, Escape and the arrows to the prompt.
        return panel._prompt.open() ? DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS : 0;
    case WM_KEYDOWN:
        if (!keyDown(w)) break;
        focus();
        return 0;
    case WM_CHAR:
        if (!panel._prompt.open()) break;
        character(char16_t(w));
        focus();
        return 0;
    case kDpiChanged:
        scaleAsked(LOWORD(w) / 96.0);
        return 0;
    case kDpiChangedAfterParent:
        if (const double s = dpiScale(window); s > 0) scaleAsked(s);
        return 0;
    case kRunDialog:
        runDialog();
        return 0;
    case kRunDrag:
        runDrag();
        return 0;
    case WM_DESTROY:
        closing();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

// Runs at WM_DESTROY, while _window is still valid for revoking the drop target and stopping the
// timer. When our destructor destroys the window, _panel is already gone and handle() does not
// come here, so the destructor does both itself.
void PanelWindow::closing() {
    // The host may destroy its window, ours with it, before it closes the editor.
    _drops.reset();
    if (_timer) KillTimer(_window, kRefreshTimer);
    _timer = false;
}

void PanelWindow::press(LPARAM l, WPARAM state, bool doubled) {
    const int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
    const LONG time = GetMessageTime();
    // Windows reports a triple click as press, double click, press. The third is thus a plain
    // press, and it counts on only when the count is already 2 or more and it falls within the
    // double-click time and half the double-click box each way: 1, 2, 3. A plain press after a
    // single click starts again at 1.
    const bool again =
        _clicks > 0 &&
        (doubled || (LONG(time - _lastPress) <= LONG(GetDoubleClickTime()) &&
                     std::abs(x - _pressX) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                     std::abs(y - _pressY) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 && _clicks > 1));
    _clicks = again ? _clicks + 1 : 1;
    _lastPress = time;
    _pressX = x;
    _pressY = y;
    _pressed = true;
    SetCapture(_window);
    if (_panel->_prompt.open()) _focused = false; // take focus again: the host may have it
    _panel->press({x / _scale, y / _scale}, _clicks, state & MK_SHIFT);
}

// With the prompt open every key counts as handled, even one that does nothing, so none goes on to
// the default procedure; with it closed none is taken.
bool PanelWindow::keyDown(WPARAM key) {
    MIRLTESKPanel_100& panel = *_panel;
    if (!panel._prompt.open()) return false;
    const bool shift = held(VK_SHIFT), control = held(VK_CONTROL);
    // Windows' older clipboard keys.
    if (key == VK_INSERT) {
        // Shift wins when both are down: Shift+Insert pastes, Control+Insert copies, and Insert
        // alone is swallowed.
        if (shift || control) panel.key(shift ? Key::paste : Key::copy);
        return true;
    }
    if (key == VK_DELETE && shift && !control) {
        panel.key(Key::cut);
        return true;
    }
    if (auto named = namedKey(key)) {
        panel.key(*named, {}, shift);
        return true;
    }
    return true; // characters follow as WM_CHAR
}

void PanelWindow::character(char16_t unit) {
    MIRLTESKPanel_100& panel = *_panel;
    // Characters beyond 0xFFFF arrive as two messages. The first half waits in _high for the
    // second.
    if (unit >= 0xD800 && unit < 0xDC00) {
        _high = unit;
        return;
    }
    uint32_t cp = unit;
    if (unit >= 0xDC00 && unit < 0xE000) {
        // A second half with no first half before it is dropped.
        if (!_high) return;
        // For example, 0xD83D then 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((uint32_t(_high) - 0xD800) << 10) + (unit - 0xDC00);
    }
    // Any unit other than a first half ends the wait, so a lone first half cannot join a later
    // character.
    _high = 0;
    // Control+C, for one, comes as 3. Alt must be up, because AltGr reads as Control and Alt
    // together.
    if (cp < 0x20) {
        // Control with a letter: the field's shortcuts. Backspace, Enter and
        // Escape came as keys already.
        if (held(VK_CONTROL) && !held(VK_MENU))
            if (auto key = shortcut(cp)) panel.key(*key);
        return;
    }
    if (!printable(cp)) return;
    std::string typed;
    appendUtf8(cp, typed);
    panel.key(Key::text, typed);
}

// Takes the keyboard when the prompt opens and gives it back when it closes. _focused records what
// was last arranged, not what Windows says now, so calls without a change of prompt cost nothing
// and do not pull the focus back from the host.
void PanelWindow::focus() {
    if (!_panel || !_window) return;
    const bool want = _panel->_prompt.open();
    if (want == _focused) return;
    if (want) {
        const HWND previous = SetFocus(_window);
        if (previous != _window) _previousFocus = previous;
    } else {
        // Given back only if it is still ours; a window that took it meanwhile keeps it. The
        // parent stands in when the earlier holder is null or gone.
        if (GetFocus() == _window)
            SetFocus(IsWindow(_previousFocus) ? _previousFocus : GetParent(_window));
        _previousFocus = nullptr;
    }
    _focused = want;
}

// Keys the host passes on by call instead of by message. The result is true for any key while the
// prompt is open, and focus() follows because the key may have closed it.
bool PanelWindow::hostKey(char16_t key, int16_t keyCode, int16_t modifiers) {
    if (!_panel || !_panel->_prompt.open()) return false;
    forwardedKey(*_panel, key, keyCode, modifiers);
    focus();
    return true;
}

// Draws the part of the panel inside area, given in window pixels, into dc. A failure to make or
// bind the target leaves that part undrawn and _frames unchanged.
void PanelWindow::paint(HDC dc, const RECT& area) {
    D2D& d = *_d2d;
    if (!d.target) {
        // Bound to the window's DC: an HWND target draws nothing under Wine.
        const D2D1_RENDER_TARGET_PROPERTIES properties = D2D1::RenderTargetProperties(
            D2D1_RENDER_TARGET_TYPE_DEFAULT,
            D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE), 96, 96);
        // At 96 dpi one unit of the target is one pixel; the scale is handed to the canvas
        // instead.
        if (FAILED(d.factory->CreateDCRenderTarget(&properties, d.target.out()))) return;
    }
    if (FAILED(d.target->BindDC(dc, &area))) return;
    d.target->BeginDraw();
    // The bound target starts at the corner of area, not of the window: with area.left 100, window
    // pixel 100 must land on target pixel 0.
    d.target->SetTransform(D2D1::Matrix3x2F::Translation(float(-area.left), float(-area.top)));
    {
        // The canvas lives in its own block so that it is destroyed before EndDraw.
        D2DCanvas canvas(d.target.get(), _scale);
        _panel->draw(canvas,
                     {area.left / _scale, area.top / _scale, (area.right - area.left) / _scale,
                      (area.bottom - area.top) / _scale});
    }
    const HRESULT drawn = d.target->EndDraw();
    // The device behind the target is lost. Dropping the target and marking the whole window makes
    // the next WM_PAINT build a new one and draw everything again.
    if (drawn == HRESULT(D2DERR_RECREATE_TARGET)) {
        d.target.reset();
        repaint();
        return;
    }
    // Only a frame that Direct2D accepted counts, so _firstFrame is the time of the first
    // successful one.
    if (SUCCEEDED(drawn) && _frames++ == 0) _firstFrame = now();
}

// The test is written as !(scale > 0) so that it also turns away a value that is not a number.
// _scale is set before the resize because pixelWidth and pixelHeight are worked out from it.
void PanelWindow::setScale(double scale) {
    if (!_panel || !_window || !(scale > 0) || !std::isfinite(scale) || scale == _scale) return;
    _scale = scale;
    SetWindowPos(_window, nullptr, 0, 0, pixelWidth(), pixelHeight(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    repaint();
}

// A change of DPI is only a request when _scaleAsked is set: that callback decides, and the size
// stays until setScale is called. Without it the window resizes itself.
void PanelWindow::scaleAsked(double scale) {
    if (scale == _scale) return;
    if (_scaleAsked)
        _scaleAsked(scale);
    else
        setScale(scale);
}

// Seconds on a clock that never runs backwards; only differences between two readings mean
// anything.
double PanelWindow::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool PanelWindow::inWindow() {
    return _window && IsWindowVisible(_window);
}

void PanelWindow::repaint() {
    if (_window) InvalidateRect(_window, nullptr, FALSE);
}

void PanelWindow::repaint(const Rect& dirty) {
    if (!_window) return;
    // Rounded outwards so that partly covered pixels are repainted too: at scale 1.5, points 1 to
    // 2 are pixels 1.5 to 3, marked as 1 to 3. The result is held within the panel, and an empty
    // one marks nothing.
    const RECT r{std::max(0, int(std::floor(dirty.x * _scale))),
                 std::max(0, int(std::floor(dirty.y * _scale))),
                 std::min(pixelWidth(), int(std::ceil(dirty.right() * _scale))),
                 std::min(pixelHeight(), int(std::ceil(dirty.bottom() * _scale)))};
    if (r.right <= r.left || r.bottom <= r.top) return;
    InvalidateRect(_window, &r, FALSE);
}

void PanelWindow::cursor(Cursor shape) {
    const auto index = size_t(shape);
    if (index >= std::size(kCursors)) return;
    _shape = shape;
    if (!_window) return;
    POINT p{};
    // The pointer's shape is changed at once only when it is over this window or captured by it;
    // otherwise the next WM_SETCURSOR applies _shape.
    if (GetCapture() == _window || (GetCursorPos(&p) && WindowFromPoint(p) == _window))
        SetCursor(systemCursor(shape));
}

// The interval is in seconds and becomes whole milliseconds, at least 1: 1/30 gives 33. A timer
// already running keeps its old interval.
void PanelWindow::startTimer(double interval) {
    if (_timer || !_window) return;
    _timer = SetTimer(_window, kRefreshTimer, UINT(std::max(1L, std::lround(interval * 1000))),
                      nullptr) != 0;
}

void PanelWindow::stopTimer() {
    if (!_timer) return;
    if (_window) KillTimer(_window, kRefreshTimer);
    _timer = false;
}

bool PanelWindow::openDialog(Answer done) {
    return ask(Dialog{false, {}, std::move(done)});
}

bool PanelWindow::saveDialog(const std::string& proposedName, Answer done) {
    return ask(Dialog{true, proposedName, std::move(done)});
}

// Keeps one dialog at a time and posts the message that starts it. A second request is answered
// busy at once and returns true, since done has had its answer; false means that done was not and
// will not be called.
bool PanelWindow::ask(Dialog dialog) {
    if (!_window) return false;
    if (_dialog) {
        if (dialog.done) dialog.done(DialogAnswer::End::busy);
        return true;
    }
    _dialog = std::move(dialog);
    if (PostMessageW(_window, kRunDialog, 0, 0)) return true;
    _dialog.reset();
    return false;
}

void PanelWindow::runDialog() {
    // The dialog's loop delivers our messages too, so shown stops a second start. _dialog stays
    // set until the dialog closes, which is how ask knows to answer busy.
    if (!_dialog || _dialog->shown) return;
    _dialog->shown = true;
    const std::shared_ptr<bool> alive = _alive;
    // The host may close the editor while the dialog's own loop runs.
    const Answer done = [alive, done = _dialog->done](DialogAnswer answer) {
        if (*alive && done) done(std::move(answer));
    };
    // Copies: nothing of ours may be read once the dialog runs.
    const HWND owner = _window;
    const bool save = _dialog->save;
    const std::string name = _dialog->name;
    const std::optional<std::string> folder = save ? tl::musicFolder() : std::nullopt;
    const std::optional<win::DialogScript> script = _script;
    const bool shown = script ? (save ? win::saveFileDialog(owner, name, folder, done, *script)
                                      : win::openFileDialog(owner, done, *script))
                              : (save ? win::saveFileDialog(owner, name, folder, done)
                                      : win::openFileDialog(owner, done));
    // This object may have been destroyed during the dialog; alive is a local share of the flag,
    // so it can still be read.
    if (!*alive) return;
    _dialog.reset();
    // Sent after _dialog is cleared, so that the callback may ask for another dialog straight
    // away.
    if (!shown) done(DialogAnswer::End::unavailable);
}

std::optional<std::string> PanelWindow::musicFolder() {
    return tl::musicFolder();
}

std::string PanelWindow::uniqueTag() {
    return tl::uniqueTag();
}

bool PanelWindow::drag(const std::string& path, Point) {
    // One drag waits at a time. True means only that it was queued, not that it started or that
    // the file was dropped.
    if (!_window || _dragPath) return false;
    // Started from a message of its own: the drag's loop is modal, and the
    // panel's call must return first.
    _dragPath = path;
    if (PostMessageW(_window, kRunDrag, 0, 0)) return true;
    _dragPath.reset();
    return false;
}

void PanelWindow::runDrag() {
    if (!_dragPath) return;
    // Moved to a local, because the drag may outlast this object. Clearing _dragPath first also
    // lets a new drag be asked for.
    const std::string path = std::move(*_dragPath);
    _dragPath.reset();
    _pressed = false; // the drag has the pointer now, release included
    if (GetCapture() == _window) ReleaseCapture();
    win::dragFile(path); // nothing here is touched after: the host may close the editor meanwhile
}

void PanelWindow::copyText(const std::string& utf8) {
    if (_window) win::copyText(_window, utf8);
}

// The answer is given before this returns; without a window done is not called.
void PanelWindow::pasteText(Pasted done) {
    if (_window && done) done(win::pasteText(_window));
}

std::unique_ptr<EditorWindow> openEditorWindow(uintptr_t parent, RunLoop*, double scale,
                                               Engine* engine, ControlSink* sink) {
    if (!parent) return nullptr;
    auto window =
        std::make_unique<PanelWindow>(reinterpret_cast<HWND>(parent), scale, engine, sink);
    // Destroying the rejected window undoes whatever its constructor had set up.
    if (!window->valid()) return nullptr;
    return window;
}

} // namespace tl
