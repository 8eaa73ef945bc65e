#include "linux/clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include "linux/selection.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tl {
namespace {

constexpr long kMaxBytes = long(kPasteBytes);
constexpr auto kAnswerWait = std::chrono::seconds(3); // for the answer, and for each piece

// Latin-1 to UTF-8.
std::string fromLatin1(std::string_view s) {
    std::string out;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += char(0xC0 | b >> 6);
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// UTF-8 to Latin-1, '?' for what it cannot say.
std::string toLatin1(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (i + n > s.size()) n = 1;
        uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += n == 1 && b >= 0x80 ? '?' : cp <= 0xFF ? char(cp) : '?';
        i += n;
    }
    return out;
}

} // namespace

Clipboard::Clipboard(Display* display, Window window) : _display(display), _window(window) {
    const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(display));
    _base = setup->resource_id_base;
    _mask = setup->resource_id_mask;
    const char* names[] = {"CLIPBOARD", "TARGETS",    "UTF8_STRING",
                           "TEXT",      "text/plain", "text/plain;charset=utf-8",
                           "TIMESTAMP", "INCR",       "TESK_CLIPBOARD"};
    Atom atoms[9];
    static_assert(sizeof atoms == sizeof _a);
    XInternAtoms(display, const_cast<char**>(names), 9, False, atoms);
    std::memcpy(&_a, atoms, sizeof atoms);
}

Clipboard::~Clipboard() {
    if (_owned && XGetSelectionOwner(_display, _a.clipboard) == _window)
        XSetSelectionOwner(_display, _a.clipboard, None, CurrentTime);
}

void Clipboard::offer(const std::string& utf8, Time time) {
    _text = utf8;
    XSetSelectionOwner(_display, _a.clipboard, _window, time);
    _owned = XGetSelectionOwner(_display, _a.clipboard) == _window;
    XFlush(_display);
}

void Clipboard::request(Pasted done, Time time) {
    answer(std::nullopt); // the request before, if any, gets nothing
    if (_owned) {
        done(_text);
        return;
    }
    if (XGetSelectionOwner(_display, _a.clipboard) == None) {
        done(std::nullopt);
        return;
    }
    _waiting = std::move(done);
    _asked = _a.utf8;
    _askedAt = time;
    _since = Clock::now();
    XDeleteProperty(_display, _window, _a.property);
    XConvertSelection(_display, _a.clipboard, _asked, _a.property, _window, time);
    XFlush(_display);
}

void Clipboard::tick() {
    if (_waiting && Clock::now() - _since > kAnswerWait) answer(std::nullopt);
}

void Clipboard::answer(PasteAnswer text) {
    _incr = false;
    _pieces.clear();
    if (!_waiting) return;
    Pasted done = std::move(_waiting);
    _waiting = nullptr;
    done(std::move(text));
}

bool Clipboard::handle(XEvent& e) {
    switch (e.type) {
    case SelectionRequest: {
        const XSelectionRequestEvent& r = e.xselectionrequest;
        if (r.owner != _window || r.selection != _a.clipboard) return false;
        if (_requests.size() < kQueue)
            _requests.push_back({r.requestor, r.selection, r.target, r.property, r.time});
        return true;
    }
    case PropertyNotify:
        if (e.xproperty.window != _window || e.xproperty.atom != _a.property) return false;
        if (_incr && e.xproperty.state == PropertyNewValue) chunk();
        return true;
    case SelectionClear:
        if (e.xselectionclear.window != _window || e.xselectionclear.selection != _a.clipboard)
            return false;
        if (e.xany.send_event) return true; // another client's, not the server's
        _owned = false;
        _text.clear();
        return true;
    case SelectionNotify:
        if (e.xselection.requestor != _window || e.xselection.selection != _a.clipboard)
            return false;
        arrived(e);
        return true;
    }
    return false;
}

void Clipboard::serve() {
    for (size_t n = 0; n < kSlice && !_requests.empty(); ++n) {
        const Request r = _requests.front();
        _requests.pop_front();
        serve(r);
    }
}

// Windows whose properties no requestor may name: the roots, any our
// connection made, and the one we were told of.
bool Clipboard::guarded(Window w) const {
    for (int i = 0; i < ScreenCount(_display); ++i)
        if (w == RootWindow(_display, i)) return true;
    return w == _window || (_guarded && w == _guarded) || (w & ~_mask) == _base;
}

void Clipboard::serve(const Request& r) {
    // Obsolete clients name no property: the target is the property then.
    const Atom property = r.property != None ? r.property : r.target;
    xcb_connection_t* c = XGetXCBConnection(_display);
    bool ok = false;
    if (_owned && r.requestor && !guarded(r.requestor)) {
        xcb_void_cookie_t cookie{};
        bool asked = true;
        const auto put = [&](Atom type, int format, uint32_t count, const void* data) {
            return xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, uint32_t(r.requestor),
                                               uint32_t(property), uint32_t(type), uint8_t(format),
                                               count, data);
        };
        if (r.target == _a.targets) {
            const uint32_t list[] = {uint32_t(_a.targets),   uint32_t(_a.utf8),
                                     uint32_t(_a.plainUtf8), uint32_t(XA_STRING),
                                     uint32_t(_a.text),      uint32_t(_a.timestamp)};
            cookie = put(XA_ATOM, 32, uint32_t(std::size(list)), list);
        } else if (r.target == _a.utf8 || r.target == _a.plainUtf8 || r.target == _a.text) {
            // TEXT lets the owner choose: UTF-8.
            cookie = put(r.target == _a.text ? _a.utf8 : r.target, 8, uint32_t(_text.size()),
                         _text.data());
        } else if (r.target == XA_STRING || r.target == _a.plain) {
            const std::string latin1 = toLatin1(_text);
            cookie = put(r.target, 8, uint32_t(latin1.size()), latin1.data());
        } else if (r.target == _a.timestamp) {
            const uint32_t now = uint32_t(r.time);
            cookie = put(XA_INTEGER, 32, 1, &now);
        } else {
            asked = false; // MULTIPLE and everything else are refused
        }
        if (asked) {
            xcb_generic_error_t* error = xcb_request_check(c, cookie);
            ok = error == nullptr;
            std::free(error);
        }
    }
    XSelectionRequestEvent asked{};
    asked.requestor = r.requestor;
    asked.selection = r.selection;
    asked.target = r.target;
    asked.time = r.time;
    answerSelection(c, asked, ok ? property : None);
}

void Clipboard::arrived(const XEvent& e) {
    const XSelectionEvent& s = e.xselection;
    // Any client can send this event: only an answer in our own property is
    // read, and no other property of the window is ever touched.
    if (s.requestor != _window || (s.property != None && s.property != _a.property)) return;
    if (!_waiting || s.target != _asked) {
        if (s.property != None) XDeleteProperty(_display, _window, s.property);
        return;
    }
    if (s.property == None) {
        // No UTF-8 from this owner: Latin-1 is the older common ground.
        if (_asked == _a.utf8) {
            _asked = XA_STRING;
            XConvertSelection(_display, _a.clipboard, _asked, _a.property, _window, _askedAt);
            XFlush(_display);
        } else {
            answer(std::nullopt);
        }
        return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(_display, _window, s.property, 0, kMaxBytes / 4, False,
                                       AnyPropertyType, &type, &format, &count, &after, &data);
    const std::string bytes = got == Success && data && format == 8
                                  ? std::string(reinterpret_cast<char*>(data), count)
                                  : std::string();
    if (data) XFree(data);
    if (got == Success && type == _a.incr) {
        // In pieces: each is asked for by deleting the one before.
        _incr = true;
        _incrType = None;
        _pieces.clear();
        _since = Clock::now();
        XDeleteProperty(_display, _window, s.property);
        XFlush(_display);
        return;
    }
    XDeleteProperty(_display, _window, s.property);
    if (got == Success && after > 0) {
        answer(PasteAnswer::overflow());
        return;
    }
    std::optional<std::string> text;
    if (got == Success && format == 8) {
        if (type == XA_STRING)
            text = fromLatin1(bytes);
        else if (type == _a.utf8 || type == _a.plainUtf8)
            text = bytes;
    }
    answer(std::move(text));
}

void Clipboard::chunk() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const long room = kMaxBytes - long(_pieces.size());
    const int got = XGetWindowProperty(_display, _window, _a.property, 0, room / 4 + 1, True,
                                       AnyPropertyType, &type, &format, &count, &after, &data);
    if (got == Success && data && format == 8) _pieces.append(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    XFlush(_display);
    if (got != Success || (count > 0 && format != 8)) {
        answer(std::nullopt);
        return;
    }
    if (_pieces.size() > size_t(kMaxBytes) || after > 0) {
        XDeleteProperty(_display, _window, _a.property);
        answer(PasteAnswer::overflow()); // the owner's later pieces are left unasked
        return;
    }
    _since = Clock::now(); // each piece has its own time to come
    if (count > 0) {
        if (_incrType == None) _incrType = type;
        return;
    }
    // The empty piece ends it.
    std::optional<std::string> text;
    if (_incrType == XA_STRING)
        text = fromLatin1(_pieces);
    else if (_incrType == _a.utf8 || _incrType == _a.plainUtf8)
        text = _pieces;
    answer(std::move(text));
}

} // namespace tl
