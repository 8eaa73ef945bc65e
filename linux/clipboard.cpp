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

constexpr long kMaxBytes = 64 * 1024; // of pasted text; a one-line field needs far less
constexpr auto kAnswerWait = std::chrono::seconds(3);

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

void Clipboard::answer(std::optional<std::string> text) {
    if (!_waiting) return;
    Pasted done = std::move(_waiting);
    _waiting = nullptr;
    done(std::move(text));
}

bool Clipboard::handle(XEvent& e) {
    switch (e.type) {
    case SelectionRequest:
        if (e.xselectionrequest.owner != _window || e.xselectionrequest.selection != _a.clipboard)
            return false;
        serve(e);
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

void Clipboard::serve(const XEvent& e) {
    const XSelectionRequestEvent& r = e.xselectionrequest;
    // Obsolete clients name no property: the target is the property then.
    const Atom property = r.property != None ? r.property : r.target;
    xcb_connection_t* c = XGetXCBConnection(_display);
    bool ok = false;
    // A request naming our own window may only fill our own property.
    const bool ours = r.requestor != _window || property == _a.property;
    if (_owned && r.requestor && ours) {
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
    answerSelection(c, r, ok ? property : None);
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
    const int got = XGetWindowProperty(_display, _window, s.property, 0, kMaxBytes / 4, True,
                                       AnyPropertyType, &type, &format, &count, &after, &data);
    XDeleteProperty(_display, _window, s.property);
    std::optional<std::string> text;
    // Text in one piece only: an incremental transfer (INCR) is not followed.
    if (got == Success && data && format == 8 && type != _a.incr) {
        const std::string_view bytes(reinterpret_cast<const char*>(data), count);
        if (type == XA_STRING)
            text = fromLatin1(bytes);
        else if (type == _a.utf8 || type == _a.plainUtf8)
            text = std::string(bytes);
    }
    if (data) XFree(data);
    answer(std::move(text));
}

} // namespace tl
