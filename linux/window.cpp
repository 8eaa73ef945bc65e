// The panel's X11 window: events in, pictures out.
#include "linux/window.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "audiofile/folders.hpp"
#include "cairo/canvas.hpp"
#include "cairo/fonts.hpp"
#include "linux/clipboard.hpp"
#include "linux/dialogs.hpp"
#include "linux/xdnd.hpp"
#include "panel/keys.hpp"

// After the panel's headers: Xlib defines macros (Status, Bool, None) that
// would clash with their names.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

namespace tl {
namespace {

constexpr unsigned long kDoubleClickMs = 400; // the common desktop default
constexpr int kDoubleClickDistance = 4;       // pixels between the presses
constexpr long kEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         LeaveWindowMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask |
                         FocusChangeMask | PropertyChangeMask; // the last for pastes in pieces

// X errors on our connection would reach the process's handler, which by
// default ends the host. Calls that can fail (the host's window may already
// be gone) run inside a trap, which takes the errors of our connection only:
// those of any other (the host's, perhaps on another thread) go on to the
// handler the trap found, which is back in place when the trap ends. Traps
// are made on the main thread only, one at a time.
std::atomic<Display*> trapping{nullptr};
std::atomic<XErrorHandler> previous{nullptr};
bool trapped = false;

// The handler is process-wide, so errors of other connections arrive here as well. One of the
// trapped display is only noted; the rest are forwarded, unless the stored handler is null or
// onError itself, which would recurse without end.
int onError(Display* display, XErrorEvent* error) {
    if (display != trapping.load()) {
        const XErrorHandler next = previous.load();
        return next && next != onError ? next(display, error) : 0;
    }
    trapped = true;
    return 0;
}

class Trap {
  public:
    explicit Trap(Display* display) : _display(display) {
        // Waits until the server has worked through earlier requests, so that their errors arrive
        // before this trap listens and do not count as its own.
        XSync(display, False);
        trapped = false;
        trapping = display;
        _old = XSetErrorHandler(onError);
        previous = _old;
    }
    ~Trap() {
        failed(); // the errors of our requests arrive while we listen
        XSetErrorHandler(_old);
        trapping = nullptr;
    }
    // Requests are buffered and fail asynchronously; the sync makes the answer cover everything
    // sent so far. It may be asked repeatedly: once set, the flag stays set until the next trap.
    bool failed() {
        XSync(_display, False);
        return trapped;
    }

  private:
    Display* _display;
    XErrorHandler _old;
};

// One cursor under three names, which cursor() tries in this order: the theme's name, the older X
// name, then a glyph of the core cursor font.
struct Shape {
    const char* theme;
    const char* legacy;
    unsigned int font;
};

// Indexed by tl::Cursor.
constexpr Shape kShapes[] = {{"default", "left_ptr", XC_left_ptr},
                             {"pointer", "hand2", XC_hand2},
                             {"grab", "openhand", XC_hand1},
                             {"ns-resize", "sb_v_double_arrow", XC_sb_v_double_arrow},
                             {"ew-resize", "sb_h_double_arrow", XC_sb_h_double_arrow}};

// Keypad keys count as their twins on the main block. An empty result means the key may still be a
// shortcut or a character, which handle() tries next.
std::optional<Key> namedKey(KeySym sym) {
    switch (sym) {
    case XK_BackSpace:
        return Key::backSpace;
    case XK_Delete:
    case XK_KP_Delete:
        return Key::del;
    case XK_Left:
    case XK_KP_Left:
        return Key::left;
    case XK_Right:
    case XK_KP_Right:
        return Key::right;
    case XK_Home:
    case XK_KP_Home:
        return Key::home;
    case XK_End:
    case XK_KP_End:
        return Key::end;
    case XK_Return:
    case XK_KP_Enter:
        return Key::enter;
    case XK_Escape:
        return Key::escape;
    }
    return std::nullopt;
}

} // namespace

// The raw Xlib and Cairo handles are released by ~PanelWindow, where their order matters, not by
// this struct.
struct PanelWindow::X {
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    cairo_surface_t* buffer = nullptr; // the back buffer, drawn by the panel
    // The copy to the window: straight from the buffer's memory where the
    // window's visual has the buffer's pixel layout, else through Cairo.
    XImage* image = nullptr; // wraps the buffer's pixels, which it does not own
    // Made with the first image and kept across resizes; the Cairo path does without it.
    GC gc = nullptr;
    cairo_surface_t* surface = nullptr;
    ::Cursor cursors[std::size(kShapes)] = {};
    // Who had the focus before focus() took it; 0 when there is nothing to give back.
    Window previousFocus = 0;
    int previousRevert = RevertToParent;
    bool gone = false; // the window was destroyed with its parent
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Xdnd> xdnd;
    std::unique_ptr<Clipboard> clipboard;
};

// An early return leaves `_panel` empty, which marks the window as unusable: window() gives 0, and
// flush(), setScale() and hostKey() do nothing. The destructor copes with whatever had been made
// by then.
PanelWindow::PanelWindow(unsigned long parent, RunLoop& loop, double scale, Engine* engine,
                         ControlSink* sink)
    : _x(std::make_unique<X>()), _loop(loop), _engine(engine), _sink(sink),
      _scale(scale > 0 && std::isfinite(scale) ? scale : 1) {
    if (!parent || !engine) return;
    warmedText(); // what it left undone is ours to do
    const std::string fonts = bundleFonts();
    useFonts(fonts.empty() ? programFonts() : fonts);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    _x->display = display;
    {
        Trap trap(display);
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = None; // exposes never clear: no flicker
        attributes.event_mask = kEvents;
        _x->window = XCreateWindow(display, Window(parent), 0, 0, unsigned(pixelWidth()),
                                   unsigned(pixelHeight()), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
        XWindowAttributes actual{};
        // XCreateWindow hands out an id before the server has seen the request, so only the sync
        // in failed() shows whether the window exists. Clearing the id keeps the destructor from
        // destroying a window that never was.
        if (trap.failed() || !XGetWindowAttributes(display, _x->window, &actual)) {
            _x->window = 0;
            return;
        }
        // CopyFromParent left the choice to the host's window; resize() needs the actual values to
        // decide how to copy.
        _x->visual = actual.visual;
        _x->depth = actual.depth;
    }
    if (!resize()) return;
    XMapWindow(display, _x->window);
    _mapped = true;
    _watch = _loop.watch(ConnectionNumber(display), [this] { pump(); });

    // Xdnd is given a reference to the panel, so the panel is made before it and destroyed after
    // it.
    _panel = std::make_unique<MIRLTESKPanel_100>(engine, sink, *this);
    _x->dialogs = std::make_unique<Dialogs>(_loop, _x->window);
    _x->xdnd = std::make_unique<Xdnd>(display, _x->window, *_panel);
    _x->clipboard = std::make_unique<Clipboard>(display, _x->window);
    repaint();
    flush();
}

// Works down from the users of the connection to the connection itself: helpers, panel and loop
// watch, then the focus and the server's resources. XCloseDisplay comes last because the steps
// before it still need the display.
PanelWindow::~PanelWindow() {
    if (_panel) _panel->detach();
    stopTimer();
    if (_x->xdnd) _x->xdnd.reset();
    _x->clipboard.reset();
    _x->dialogs.reset(); // abandons an open dialog
    _panel.reset();
    if (_watch) _loop.unwatch(_watch);
    Display* display = _x->display;
    if (!display) return;
    // The prompt had the keyboard; it goes back to the earlier window, which may be gone by now,
    // hence the trap.
    if (_focused) {
        _focused = false;
        Trap trap(display);
        if (_x->previousFocus)
            XSetInputFocus(display, _x->previousFocus, _x->previousRevert, CurrentTime);
        trap.failed();
    }
    if (_x->surface) {
        // Cairo keeps what it made on the connection until its device is
        // finished; the window it drew to may be gone.
        Trap trap(display);
        // The extra reference keeps the device alive past the surface, so that it can be finished
        // afterwards.
        cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(_x->surface));
        cairo_surface_destroy(_x->surface);
        cairo_device_finish(device);
        cairo_device_destroy(device);
    }
    // The image points into the buffer's memory, so it goes first.
    dropImage();
    if (_x->buffer) cairo_surface_destroy(_x->buffer);
    {
        Trap trap(display);
        if (_x->gc) XFreeGC(display, _x->gc);
        for (::Cursor c : _x->cursors)
            if (c) XFreeCursor(display, c);
        if (_x->window && !_x->gone) XDestroyWindow(display, _x->window);
        trap.failed();
    }
    XCloseDisplay(display);
}

unsigned long PanelWindow::window() const {
    return _panel ? _x->window : 0;
}

int PanelWindow::pixelWidth() const {
    return int(std::lround(kPanelWidth * _scale));
}

int PanelWindow::pixelHeight() const {
    return int(std::lround(kPanelHeight * _scale));
}

// Makes a back buffer for the current scale and chooses the way to the window. The old buffer is
// given up only once the new one exists. The new one holds no picture, so `_drawn` goes false and
// the next flush() draws everything.
bool PanelWindow::resize() {
    const int w = pixelWidth(), h = pixelHeight();
    cairo_surface_t* buffer = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(buffer) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(buffer);
        return false;
    }
    dropImage();
    if (_x->buffer) cairo_surface_destroy(_x->buffer);
    _x->buffer = buffer;
    _drawn = false;

    const Visual* v = _x->visual;
    // Cairo's RGB24 keeps a pixel in a 32-bit word as 0xRRGGBB, the top byte unused. A TrueColor
    // visual of depth 24 with these masks reads the same words, so the colours need no conversion.
    const bool direct = _x->depth == 24 && v && v->c_class == TrueColor &&
                        v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
    if (direct) {
        _x->image =
            XCreateImage(_x->display, _x->visual, 24, ZPixmap, 0,
                         reinterpret_cast<char*>(cairo_image_surface_get_data(buffer)), unsigned(w),
                         unsigned(h), 32, cairo_image_surface_get_stride(buffer));
        if (_x->image) {
            // The buffer's words are in our own byte order; Xlib converts.
            _x->image->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
            if (!_x->gc) _x->gc = XCreateGC(_x->display, _x->window, 0, nullptr);
            if (_x->gc) return true;
        }
        // With no image left, present() takes the Cairo path.
        dropImage();
    }
    // The surface belongs to the window, not to the buffer, so a later resize only has to tell it
    // the new size.
    if (_x->surface)
        cairo_xlib_surface_set_size(_x->surface, w, h);
    else
        _x->surface = cairo_xlib_surface_create(_x->display, _x->window, _x->visual, w, h);
    return cairo_surface_status(_x->surface) == CAIRO_STATUS_SUCCESS;
}

void PanelWindow::dropImage() {
    if (!_x->image) return;
    // XDestroyImage frees the data it finds, so it must find none.
    _x->image->data = nullptr; // the buffer's memory stays the buffer's
    XDestroyImage(_x->image);
    _x->image = nullptr;
}

// Takes pixels, not panel units. The trap syncs as it ends, so the server has dealt with the copy
// when this returns.
void PanelWindow::present(int left, int top, int width, int height) {
    // The host may destroy its window, ours with it, before we hear of it.
    Trap trap(_x->display);
    if (_x->image) {
        XPutImage(_x->display, _x->window, _x->gc, _x->image, left, top, left, top, unsigned(width),
                  unsigned(height));
        return;
    }
    cairo_t* cr = cairo_create(_x->surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, _x->buffer, 0, 0);
    cairo_rectangle(cr, left, top, width, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(_x->surface);
}

void PanelWindow::setScale(double scale) {
    // Written as !(scale > 0), the test also turns away NaN, for which the comparison is false.
    if (!_panel || _x->gone || !(scale > 0) || !std::isfinite(scale) || scale == _scale) return;
    _scale = scale;
    {
        Trap trap(_x->display);
        XResizeWindow(_x->display, _x->window, unsigned(pixelWidth()), unsigned(pixelHeight()));
        if (!resize()) return;
    }
    // Outside the block above, because present() sets a trap of its own and only one may exist at
    // a time.
    repaint();
    flush();
}

// Seconds on a steady clock: good for intervals, unrelated to the time of day.
double PanelWindow::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void PanelWindow::repaint() {
    _dirtyLeft = 0;
    _dirtyTop = 0;
    _dirtyRight = pixelWidth();
    _dirtyBottom = pixelHeight();
}

// Takes panel units and rounds outward, so that partly covered pixels are included: at scale 1.5 a
// span from 10 to 15 becomes pixels 15 to 23, as 22.5 rounds up. An area that is empty after
// clipping to the window changes nothing.
void PanelWindow::repaint(const Rect& dirty) {
    int left = std::max(0, int(std::floor(dirty.x * _scale)));
    int top = std::max(0, int(std::floor(dirty.y * _scale)));
    int right = std::min(pixelWidth(), int(std::ceil(dirty.right() * _scale)));
    int bottom = std::min(pixelHeight(), int(std::ceil(dirty.bottom() * _scale)));
    if (right <= left || bottom <= top) return;
    // The pending area grows to the one rectangle that holds both. flush() empties it through left
    // and right only, so top and bottom mean nothing unless this test passes.
    if (_dirtyRight > _dirtyLeft) {
        left = std::min(left, _dirtyLeft);
        top = std::min(top, _dirtyTop);
        right = std::max(right, _dirtyRight);
        bottom = std::max(bottom, _dirtyBottom);
    }
    _dirtyLeft = left;
    _dirtyTop = top;
    _dirtyRight = right;
    _dirtyBottom = bottom;
}

// Draws the pending area into the back buffer and copies it to the window, once for however many
// repaint() calls built it up.
void PanelWindow::flush() {
    if (!_panel || _x->gone || _dirtyRight <= _dirtyLeft) return;
    const int left = _dirtyLeft, top = _dirtyTop;
    const int width = _dirtyRight - left, height = _dirtyBottom - top;
    // Cleared before drawing, so that a repaint asked for during draw() stays pending for the next
    // flush.
    _dirtyRight = _dirtyLeft = 0;
    if (!_drawn && (width < pixelWidth() || height < pixelHeight())) {
        repaint(); // the first picture is a whole one
        // Goes one level deep: the area now has the full size, so the test above fails the second
        // time.
        flush();
        return;
    }

    cairo_t* cr = cairo_create(_x->buffer);
    cairo_rectangle(cr, left, top, width, height);
    cairo_clip(cr);
    {
        CairoCanvas canvas(cr, _scale);
        // Back to panel units, with the rounded edges: pixels 15 to 23 at scale 1.5 are 10 to
        // 15.33.
        _panel->draw(canvas, {left / _scale, top / _scale, width / _scale, height / _scale});
    }
    cairo_destroy(cr);
    // XPutImage reads the pixels without Cairo's knowledge, so pending drawing must reach memory
    // first.
    cairo_surface_flush(_x->buffer);
    _drawn = true;

    present(left, top, width, height);
    XFlush(_x->display);
    if (_frames++ == 0) _firstFrame = now();
}

void PanelWindow::pump() {
    Display* display = _x->display;
    // What is queued already first: asking the server each time costs a
    // system call an event, which a flood of requests turns into seconds.
    const auto pending = [display] {
        return XEventsQueued(display, QueuedAlready) > 0 || XPending(display) > 0;
    };
    while (_panel && pending()) {
        XEvent event;
        XNextEvent(display, &event);
        // Only the newest of a run of motions matters.
        while (event.type == MotionNotify && pending()) {
            XEvent next;
            XPeekEvent(display, &next);
            if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
            XNextEvent(display, &event);
        }
        handle(&event);
    }
    if (_x->clipboard) _x->clipboard->serve();
    focus();
    flush();
}

void PanelWindow::tick() {
    // Some hosts never report the connection as readable.
    pump();
    if (!_panel) return;
    if (_x->xdnd) _x->xdnd->tick();
    if (_x->clipboard) _x->clipboard->tick();
    _panel->tick();
    // Repeated after pump(), so that what the panel's tick did to the prompt or the pending area
    // takes effect now, not a tick later.
    focus();
    flush();
}

void PanelWindow::handle(void* raw) {
    XEvent& event = *static_cast<XEvent*>(raw);
    if (_x->xdnd && _x->xdnd->handle(event)) return;
    if (_x->clipboard && _x->clipboard->handle(event)) return;
    if (event.type == MappingNotify) {
        // A new keyboard layout, or a tool that maps a key for a moment
        // (xdotool types characters the layout lacks that way).
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    if (event.xany.window != _x->window) return;
    MIRLTESKPanel_100& panel = *_panel;
    auto at = [this](int x, int y) { return Point{x / _scale, y / _scale}; };

    switch (event.type) {
    case Expose: {
        const XExposeEvent& e = event.xexpose;
        if (!_drawn) {
            repaint();
            break;
        }
        // From the back buffer: the panel is not drawn again.
        present(e.x, e.y, e.width, e.height);
        break;
    }
    case ButtonPress: {
        const XButtonEvent& e = event.xbutton;
        if (e.button != Button1) break; // other buttons and the wheel do nothing
        const bool again = _clicks > 0 && e.time - _lastPress <= kDoubleClickMs &&
                           std::abs(e.x - _pressX) <= kDoubleClickDistance &&
                           std::abs(e.y - _pressY) <= kDoubleClickDistance;
        _clicks = again ? _clicks + 1 : 1;
        _lastPress = e.time;
        _pressX = e.x;
        _pressY = e.y;
        _pressed = true;
        if (panel._prompt.open()) _focused = false; // take focus again: the host may have it
        panel.press(at(e.x, e.y), _clicks, e.state & ShiftMask);
        break;
    }
    case ButtonRelease: {
        const XButtonEvent& e = event.xbutton;
        if (e.button != Button1 || !_pressed) break;
        _pressed = false;
        panel.release(at(e.x, e.y));
        break;
    }
    case MotionNotify: {
        const XMotionEvent& e = event.xmotion;
        if (_pressed)
            panel.drag(at(e.x, e.y), e.state & ShiftMask);
        else
            panel.move(at(e.x, e.y));
        break;
    }
    case LeaveNotify:
        if (!_pressed && event.xcrossing.mode == NotifyNormal) panel.leave();
        break;
    case KeyPress: {
        if (!panel._prompt.open()) break;
        _keyTime = event.xkey.time;
        char text[32];
        KeySym sym = NoSymbol;
        const int n = XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
        const unsigned state = event.xkey.state;
        const bool shift = state & ShiftMask, control = state & ControlMask;
        // The older clipboard keys that Linux programs also take.
        if (sym == XK_Insert || sym == XK_KP_Insert) {
            if (shift || control) panel.key(shift ? Key::paste : Key::copy);
            break;
        }
        if ((sym == XK_Delete || sym == XK_KP_Delete) && shift && !control) {
            panel.key(Key::cut);
            break;
        }
        if (auto key = namedKey(sym)) {
            panel.key(*key, {}, shift);
            break;
        }
        if (control && !(state & Mod1Mask) && sym < 0x80) {
            if (auto key = shortcut(uint32_t(sym))) panel.key(*key);
            break;
        }
        if (state & (ControlMask | Mod1Mask)) break;
        uint32_t cp = 0;
        if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF))
            cp = uint32_t(sym); // Latin-1 keysyms are their characters
        else if ((sym & 0xFF000000) == 0x01000000)
            cp = uint32_t(sym & 0xFFFFFF);
        else if (n == 1)
            cp = uint8_t(text[0]); // keypad digits and the like
        if (!printable(cp)) break;
        std::string typed;
        appendUtf8(cp, typed);
        panel.key(Key::text, typed);
        break;
    }
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
        // Any client can send these; only the server's tell what happened.
        if (event.xany.send_event) break;
        if (event.type != DestroyNotify) {
            _mapped = event.type == MapNotify;
            break;
        }
        _x->gone = true;
        _mapped = false;
        break;
    }
}

// Brings the keyboard focus in line with the prompt: taken when it opens, given back when it
// closes. It acts only when `want` and `_focused` differ, which is why a press clears `_focused`
// to have the focus taken anew.
void PanelWindow::focus() {
    if (!_panel || _x->gone) return;
    const bool want = _panel->_prompt.open();
    if (want == _focused) return;
    Display* display = _x->display;
    // Setting the focus is an error when the target is gone or not viewable.
    Trap trap(display);
    if (want) {
        Window previous = 0;
        int revert = RevertToParent;
        XGetInputFocus(display, &previous, &revert);
        // When the focus is taken anew this window may already have it; remembering itself would
        // lose the one to give it back to.
        if (previous != _x->window) {
            _x->previousFocus = previous;
            _x->previousRevert = revert;
        }
        XSetInputFocus(display, _x->window, RevertToParent, CurrentTime);
    } else if (_x->previousFocus) {
        XSetInputFocus(display, _x->previousFocus, _x->previousRevert, CurrentTime);
        _x->previousFocus = 0;
    }
    trap.failed();
    _focused = want;
}

bool PanelWindow::hostKey(char16_t key, int16_t keyCode, int16_t modifiers) {
    if (!_panel || !_panel->_prompt.open()) return false;
    _keyTime = 0; // the host's keys carry no server time: the clipboard takes "now"
    forwardedKey(*_panel, key, keyCode, modifiers);
    focus();
    flush();
    return true;
}

// Cursors are loaded on first use and kept until the destructor frees them.
void PanelWindow::cursor(Cursor shape) {
    const auto index = size_t(shape);
    if (index >= std::size(kShapes) || !_x->window || _x->gone) return;
    // The second condition lets a first request through even when it equals the value `_shape`
    // starts with.
    if (shape == _shape && _x->cursors[index]) return;
    Display* display = _x->display;
    if (!_x->cursors[index]) {
        const Shape& s = kShapes[index];
        ::Cursor c = XcursorLibraryLoadCursor(display, s.theme);
        if (!c) c = XcursorLibraryLoadCursor(display, s.legacy);
        if (!c) c = XCreateFontCursor(display, s.font);
        _x->cursors[index] = c;
    }
    _shape = shape;
    Trap trap(display);
    XDefineCursor(display, _x->window, _x->cursors[index]);
}

// The interval is in seconds, the loop's in milliseconds: 0.02 becomes 20. While a timer runs,
// another call changes nothing, its interval included.
void PanelWindow::startTimer(double interval) {
    if (_timer) return;
    _timer = _loop.every(uint32_t(std::lround(interval * 1000)), [this] { tick(); });
}

void PanelWindow::stopTimer() {
    if (!_timer) return;
    _loop.unwatch(_timer);
    _timer = 0;
}

// Also false when the constructor gave up before it made the dialogs.
bool PanelWindow::openDialog(Answer done) {
    return _x->dialogs && _x->dialogs->open(std::move(done));
}

bool PanelWindow::saveDialog(const std::string& proposedName, Answer done) {
    return _x->dialogs && _x->dialogs->save(proposedName, std::move(done));
}

std::optional<std::string> PanelWindow::musicFolder() {
    return tl::musicFolder();
}

std::string PanelWindow::uniqueTag() {
    return tl::uniqueTag();
}

void PanelWindow::copyText(const std::string& utf8) {
    if (_x->clipboard) _x->clipboard->offer(utf8, _keyTime);
}

void PanelWindow::guard(unsigned long window) {
    if (_x->clipboard) _x->clipboard->guard(Window(window));
}

void PanelWindow::pasteText(Pasted done) {
    if (_x->clipboard) _x->clipboard->request(std::move(done), _keyTime);
}

// On failure `_pressed` stays set, so later motions still reach the panel as a drag of its own.
bool PanelWindow::drag(const std::string& path, Point at) {
    if (!_x->xdnd || !_x->xdnd->startDrag(path, at, _scale)) return false;
    _pressed = false; // the drag has the pointer now, release included
    return true;
}

std::unique_ptr<EditorWindow> openEditorWindow(uintptr_t parent, RunLoop* loop, double scale,
                                               Engine* engine, ControlSink* sink) {
    if (!parent || !loop) return nullptr;
    auto window = std::make_unique<PanelWindow>(parent, *loop, scale, engine, sink);
    if (!window->valid()) return nullptr;
    return window;
}

} // namespace tl
