/*
 * Carries out both sides of the XDND protocol for one X window. As a drop target it follows a
 * source from enter through position to drop, fetches the URI list by selection conversion, and
 * hands it to the panel, whose answer goes back to the source. As a drag source it grabs the
 * pointer, looks up the window beneath it, and sends positions one at a time, each held back until
 * the previous one is answered. The two directions keep separate state, `_in` and `_out`, and each
 * is reset as a whole when its drag is over. Conversions are asynchronous, so a drop ends only in
 * a later event or a timeout.
 */
#include "linux/xdnd.hpp"

#include "panel/panel.hpp" // before Xlib, whose macros clash with its names

#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "linux/selection.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "linux/uri.hpp"

namespace tl {
namespace {

// Applied both ways: `enter` ignores older sources and `target` refuses older windows.
constexpr int kMinVersion = 3;
constexpr long kMaxListBytes = 256 * 1024; // of a dropped text/uri-list
constexpr uint32_t kMaxTypes = 256;        // atoms read from XdndTypeList
// Bounds the climb to the root in `setProxy` as well as the descent in `target`, so a tree that
// changes meanwhile cannot keep either loop going.
constexpr int kMaxDepth = 32;              // window levels searched under the pointer
// Counted from the button's release while a status is still owed, not from the position message. A
// slow target is not dropped while the button is held.
constexpr auto kStatusWait = std::chrono::seconds(2);
constexpr auto kFinishWait = std::chrono::seconds(10);
constexpr auto kDataWait = std::chrono::seconds(3); // for a source's list

// Waits for the server's verdict on one checked request. The error is malloc'd by xcb and belongs
// to the caller; freeing null is fine.
bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
}

// Frees an xcb reply at the end of the scope, on early returns too. A null reply is allowed.
// Copying one would free the reply twice.
template <class Reply> struct Freed {
    Reply* p;
    ~Freed() { std::free(p); }
};

} // namespace

Xdnd::Xdnd(Display* display, Window window, MIRLTESKPanel_100& panel)
    : _display(display), _window(window), _root(DefaultRootWindow(display)), _panel(panel) {
    // The order must match the members of `Atoms`, because the array is copied over the struct
    // byte for byte. The assertion below catches a different count, but not two swapped names.
    const char* names[] = {"XdndAware",     "XdndProxy",    "XdndEnter",      "XdndPosition",
                           "XdndStatus",    "XdndLeave",    "XdndDrop",       "XdndFinished",
                           "XdndSelection", "XdndTypeList", "XdndActionCopy", "text/uri-list",
                           "TARGETS",       "WM_STATE",     "TESK_XDND_PEEK", "TESK_XDND_TAKE"};
    Atom atoms[16];
    static_assert(sizeof atoms == sizeof _a);
    XInternAtoms(display, const_cast<char**>(names), 16, False, atoms);
    std::memcpy(&_a, atoms, sizeof atoms);

    // Xlib takes format 32 data as an array of long, even where long has 64 bits. The xcb calls
    // further down take real 32-bit values instead.
    const long version = kVersion;
    XChangeProperty(display, window, _a.aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    // A proxy names itself, so sources can trust the top-level's pointer to it.
    XChangeProperty(display, window, _a.proxy, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&window), 1);
    setProxy();
    // Tries two theme cursors first; the last resort comes from the X cursor font and needs no
    // theme.
    _cursor = XcursorLibraryLoadCursor(display, "dnd-copy");
    if (!_cursor) _cursor = XcursorLibraryLoadCursor(display, "copy");
    if (!_cursor) _cursor = XCreateFontCursor(display, XC_hand2);
    XFlush(display);
}

// The drag ends first, while the target is still known, so that it gets its leave. The selection
// is given up only if it is still ours; otherwise the call would take it from its new owner. The
// flush pushes out what is still queued.
Xdnd::~Xdnd() {
    if (_out.phase == Out::Phase::dragging) end(true);
    ungrab();
    if (XGetSelectionOwner(_display, _a.selection) == _window)
        XSetSelectionOwner(_display, _a.selection, None, CurrentTime);
    clearProxy();
    if (_cursor) XFreeCursor(_display, _cursor);
    XFlush(_display);
}

// ---- requests to other clients' windows -------------------------------------

bool Xdnd::send(Window to, Atom type, Window about, const long (&data)[5]) {
    // `to` is the window that receives the event and `about` the one named inside it; they differ
    // when the target uses a proxy. With an empty event mask the server delivers to the client
    // that created `to`. A false result is how callers learn that the window is gone.
    xcb_connection_t* c = XGetXCBConnection(_display);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = uint32_t(about);
    m.type = uint32_t(type);
    for (int i = 0; i < 5; ++i)
        m.data.data32[i] = uint32_t(data[i]);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_send_event_checked(c, 0, uint32_t(to), XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char*>(&m)));
    std::free(error);
    return error == nullptr;
}

// Reads the first 32-bit item of a property; the final 1 in the request is a length in four-byte
// units. A missing window, a missing property or another type or format gives false and leaves
// `value` untouched.
bool Xdnd::card32(Window w, Atom property, Atom type, uint32_t& value) {
    xcb_connection_t* c = XGetXCBConnection(_display);
    xcb_generic_error_t* error = nullptr;
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        c, xcb_get_property(c, 0, uint32_t(w), uint32_t(property), uint32_t(type), 0, 1), &error)};
    std::free(error);
    if (!reply.p || reply.p->format != 32 || reply.p->type != type ||
        xcb_get_property_value_length(reply.p) < 4)
        return false;
    std::memcpy(&value, xcb_get_property_value(reply.p), 4);
    return true;
}

void Xdnd::setProxy() {
    // The client top-level above us: the highest ancestor with WM_STATE, else
    // the root's child. The host may destroy its windows at any moment, so
    // every request is checked.
    xcb_connection_t* c = XGetXCBConnection(_display);
    // `client` is overwritten at each level that has WM_STATE, so the highest one wins. With our
    // window in host window T, and T in a window manager's frame F, the climb sets client = T,
    // then top = F, and T is chosen. Without WM_STATE anywhere, `top` is used.
    Window w = _window, top = 0, client = 0;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        xcb_generic_error_t* error = nullptr;
        Freed<xcb_query_tree_reply_t> tree{
            xcb_query_tree_reply(c, xcb_query_tree(c, uint32_t(w)), &error)};
        std::free(error);
        if (!tree.p) return;
        const Window root = tree.p->root, parent = tree.p->parent;
        uint32_t state;
        if (w != _window && card32(w, _a.wmState, _a.wmState, state)) client = w;
        if (parent == root || parent == 0) {
            top = w;
            break;
        }
        w = parent;
    }
    const Window host = client ? client : top;
    // Happens when our window sits directly under the root: it already carries both properties
    // itself.
    if (!host || host == _window) return;
    uint32_t any;
    if (card32(host, _a.aware, XA_ATOM, any) || card32(host, _a.proxy, XA_WINDOW, any)) return;
    const uint32_t version = kVersion, proxy = uint32_t(_window);
    // The proxy is written before XdndAware, so a source that finds the host aware also finds
    // where to send its messages.
    xcb_generic_error_t* e1 = xcb_request_check(
        c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, uint32_t(host), uint32_t(_a.proxy),
                                       XCB_ATOM_WINDOW, 32, 1, &proxy));
    xcb_generic_error_t* e2 = xcb_request_check(
        c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, uint32_t(host), uint32_t(_a.aware),
                                       XCB_ATOM_ATOM, 32, 1, &version));
    if (!e1 && !e2) _proxied = host;
    std::free(e1);
    std::free(e2);
}

void Xdnd::clearProxy() {
    if (!_proxied) return;
    uint32_t proxy = 0;
    // The properties are removed only while the proxy still names our window. If another client
    // has put its own there since, they are left alone.
    if (card32(_proxied, _a.proxy, XA_WINDOW, proxy) && proxy == uint32_t(_window)) {
        xcb_connection_t* c = XGetXCBConnection(_display);
        std::free(xcb_request_check(
            c, xcb_delete_property_checked(c, uint32_t(_proxied), uint32_t(_a.proxy))));
        std::free(xcb_request_check(
            c, xcb_delete_property_checked(c, uint32_t(_proxied), uint32_t(_a.aware))));
    }
    _proxied = 0;
}

// ---- events --------------------------------------------------------------------

bool Xdnd::handle(XEvent& e) {
    // Expired waits are settled before the event is looked at, so a reply that comes too late
    // meets state that has already been reset.
    tick();
    switch (e.type) {
    case ClientMessage: {
        const XClientMessageEvent& m = e.xclient;
        if (m.format != 32) return false;
        const Atom t = m.message_type;
        if (t == _a.status || t == _a.finished) {
            // Replies are addressed to the window we gave as the source, which is `_window` and
            // not the host's top-level.
            if (m.window != _window) return false;
            replied(e);
            return true;
        }
        if (t != _a.enter && t != _a.position && t != _a.leave && t != _a.drop) return false;
        // A source names the window it aimed at, so messages for the proxied top-level are ours as
        // well. The extra test for zero keeps a message naming window 0 from matching when nothing
        // is proxied.
        if (m.window != _window && (m.window != _proxied || !_proxied)) return false;
        if (t == _a.enter)
            enter(e);
        else if (t == _a.position)
            position(e);
        else if (t == _a.leave)
            leave(e);
        else
            drop(e);
        return true;
    }
    case SelectionNotify:
        // Other selections, such as the clipboard, are passed on by returning false.
        if (e.xselection.requestor != _window || e.xselection.selection != _a.selection)
            return false;
        arrived(e);
        return true;
    case SelectionRequest:
        if (e.xselectionrequest.owner != _window || e.xselectionrequest.selection != _a.selection)
            return false;
        request(e);
        return true;
    case SelectionClear:
        if (e.xselectionclear.window != _window || e.xselectionclear.selection != _a.selection)
            return false;
        if (e.xany.send_event) return true; // only the server takes the selection from us
        // Without the selection no target could fetch the file, so a running drag is cancelled.
        // After a drop the phase stays until the target finishes or the wait runs out, but the
        // emptied URI makes `request` refuse.
        if (_out.phase == Out::Phase::dragging) end(true);
        _out.uri.clear();
        return true;
    case MotionNotify:
        if (_out.phase != Out::Phase::dragging) return false;
        if (e.xany.send_event) return true; // the grab's input comes from the server alone
        motion(e.xmotion.x_root, e.xmotion.y_root, e.xmotion.time);
        return true;
    case ButtonPress:
        // Further buttons pressed during a drag are swallowed, so the panel does not see them as
        // clicks.
        return _out.phase == Out::Phase::dragging;
    case ButtonRelease:
        if (_out.phase != Out::Phase::dragging) return false;
        if (e.xany.send_event) return true;
        released(e.xbutton.time);
        return true;
    case KeyPress:
    case KeyRelease:
        if (_out.phase != Out::Phase::dragging) return false;
        // Index 0 is the unshifted keysym, so Escape also cancels with Shift held. Other keys are
        // swallowed while the drag lasts.
        if (e.type == KeyPress && !e.xany.send_event && XLookupKeysym(&e.xkey, 0) == XK_Escape)
            end(true);
        return true;
    default:
        return false;
    }
}

void Xdnd::tick() {
    const auto now = Clock::now();
    // A missing status ends the drag with a leave, since the target still believes it is hovered.
    // After a drop there is no hover to leave, so `end` gets false.
    if (_out.phase == Out::Phase::dragging && _out.dropPending && now - _out.since > kStatusWait)
        end(true);
    else if (_out.phase == Out::Phase::dropped && now - _out.since > kFinishWait)
        end(false);
    // A source that never delivers its list: the drop fails, the hover ends.
    if (_in.dropping && now - _in.since > kDataWait) {
        // This has to come before `forget`, which erases the source window that the message goes
        // to.
        finished(false);
        forget();
    } else if (_in.requested && !_in.known && now - _in.since > kDataWait) {
        // An empty list stands for the missing one, so the panel still decides and a waiting
        // source gets its status.
        listed({});
    }
}

// ---- drop target -----------------------------------------------------------------

void Xdnd::enter(const XEvent& e) {
    const XClientMessageEvent& m = e.xclient;
    const Window source = Window(uint32_t(m.data.l[0]));
    // The version is in the top byte and the lowest bit says that there are more than three types.
    // With 0x05000001 the version is 5 and the types are read from XdndTypeList; with 0x05000000
    // they are in the message itself.
    const int version = int((unsigned long)(m.data.l[1]) >> 24 & 0xff);
    if (_in.source) forget(); // a new drag replaces one that never left
    // Nothing has been stored yet, so later messages from a refused source fail the source check
    // and are ignored. Our own drag is refused here too.
    if (!source || source == _window || version < kMinVersion) return;
    _in.source = source;
    _in.addressed = m.window;
    _in.version = std::min(version, kVersion); // a newer source speaks ours
    if (m.data.l[1] & 1) {
        xcb_connection_t* c = XGetXCBConnection(_display);
        xcb_generic_error_t* error = nullptr;
        Freed<xcb_get_property_reply_t> reply{
            xcb_get_property_reply(c,
                                   xcb_get_property(c, 0, uint32_t(source), uint32_t(_a.typeList),
                                                    XCB_ATOM_ATOM, 0, kMaxTypes),
                                   &error)};
        std::free(error);
        // Another type or format counts as no list, which leaves `uriList` false and makes
        // `position` refuse the drag.
        if (reply.p && reply.p->format == 32 && reply.p->type == XCB_ATOM_ATOM) {
            const int n = xcb_get_property_value_length(reply.p) / 4;
            const auto* types = static_cast<const uint32_t*>(xcb_get_property_value(reply.p));
            for (int i = 0; i < n; ++i)
                if (types[i] == uint32_t(_a.uriList)) _in.uriList = true;
        }
    } else {
        for (int i = 2; i < 5; ++i)
            if (uint32_t(m.data.l[i]) == uint32_t(_a.uriList)) _in.uriList = true;
    }
}

bool Xdnd::contains(int rootX, int rootY) {
    // Our window may be gone with the host's: every answer is checked.
    xcb_connection_t* c = XGetXCBConnection(_display);
    const uint32_t w = uint32_t(_window);
    // All three requests go out before the first reply is awaited, so the test costs one round
    // trip instead of three.
    const auto attributesCookie = xcb_get_window_attributes(c, w);
    const auto geometryCookie = xcb_get_geometry(c, w);
    const auto whereCookie =
        xcb_translate_coordinates(c, uint32_t(_root), w, int16_t(rootX), int16_t(rootY));
    xcb_generic_error_t *e1 = nullptr, *e2 = nullptr, *e3 = nullptr;
    Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, attributesCookie, &e1)};
    Freed<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(c, geometryCookie, &e2)};
    Freed<xcb_translate_coordinates_reply_t> where{
        xcb_translate_coordinates_reply(c, whereCookie, &e3)};
    std::free(e1);
    std::free(e2);
    std::free(e3);
    if (!attributes.p || !geometry.p || !where.p ||
        attributes.p->map_state != XCB_MAP_STATE_VIEWABLE)
        return false;
    const int x = where.p->dst_x, y = where.p->dst_y;
    // The right and bottom edges are outside. For a window 940 pixels wide at root x 300, root x
    // 1239 becomes 939 and is inside, while 1240 becomes 940 and is not.
    return x >= 0 && y >= 0 && x < geometry.p->width && y < geometry.p->height;
}

// Only starts the transfer: the data comes later as a SelectionNotify, handled in `arrived`.
// `since` starts the wait that `tick` checks. False means that the request itself failed.
bool Xdnd::convert(Atom property, uint32_t time) {
    xcb_connection_t* c = XGetXCBConnection(_display);
    _in.since = Clock::now();
    return checked(c,
                   xcb_convert_selection_checked(c, uint32_t(_window), uint32_t(_a.selection),
                                                 uint32_t(_a.uriList), uint32_t(property), time));
}

void Xdnd::position(const XEvent& e) {
    const XClientMessageEvent& m = e.xclient;
    if (!_in.source || Window(uint32_t(m.data.l[0])) != _in.source || _in.dropping) return;
    // Root x is in the upper 16 bits and y in the lower: 0x012C00C8 is (300, 200). The casts to
    // int16_t keep negative coordinates negative.
    const uint32_t at = uint32_t(m.data.l[2]);
    _in.addressed = m.window;
    _in.inside = _in.uriList && contains(int16_t(at >> 16), int16_t(at & 0xffff));
    // The source may still be over the rest of the host's window, so the drag itself goes on. The
    // list stays known, and coming back inside asks the panel again without another conversion.
    if (!_in.inside) {
        if (_in.entered) _panel.dragExited();
        _in.entered = _in.accepted = _in.waiting = false;
        status(false);
        return;
    }
    if (!_in.known) {
        // The list decides the answer, so the status waits for it.
        if (!_in.requested) {
            // Kept because `arrived` recognises the answer by this time.
            _in.peekTime = uint32_t(m.data.l[3]);
            _in.requested = true;
            if (!convert(_a.peek, _in.peekTime)) {
                listed({});
                return;
            }
        }
        // Further positions may arrive before the list does. They share the one conversion and the
        // one status that `listed` sends.
        _in.waiting = true;
        return;
    }
    // The panel is asked once per entry; later positions repeat its answer until the pointer
    // leaves our window.
    if (!_in.entered) {
        _in.entered = true;
        _in.accepted = _panel.dragEntered(_in.uris) == DragOperation::copy;
    }
    status(_in.accepted);
}

void Xdnd::leave(const XEvent& e) {
    const XClientMessageEvent& m = e.xclient;
    if (!_in.source || Window(uint32_t(m.data.l[0])) != _in.source) return;
    forget();
}

void Xdnd::drop(const XEvent& e) {
    const XClientMessageEvent& m = e.xclient;
    if (!_in.source || Window(uint32_t(m.data.l[0])) != _in.source || _in.dropping) return;
    _in.addressed = m.window;
    // A drop on a spot that was refused, or before the list was known, is still answered, so the
    // source need not wait for its own timeout.
    if (!_in.entered || !_in.accepted) {
        finished(false);
        forget();
        return;
    }
    // From here on positions and further drops are ignored, and only the answer to this
    // conversion, or its timeout, ends the drag.
    _in.dropping = true;
    _in.takeTime = uint32_t(m.data.l[2]);
    if (!convert(_a.take, _in.takeTime)) {
        finished(false);
        forget();
    }
}

void Xdnd::arrived(const XEvent& e) {
    // Anyone can send this event: it names one of our two properties or
    // none, and answers the pending conversion with that conversion's time.
    const XSelectionEvent& s = e.xselection;
    const Atom property = s.property;
    if (property != None && property != _a.peek && property != _a.take) return;
    const uint32_t time = uint32_t(s.time);
    // None is let through because it reports a refused conversion: `takeList` then returns an
    // empty list and the drop is still completed.
    const bool take = _in.dropping && time == _in.takeTime && property != _a.peek;
    // Suppose the peek named time 5000 and `tick` gave up on it. Its late answer finds `known`
    // set, matches neither case, and its property is only cleared below.
    const bool peek =
        !_in.dropping && _in.requested && !_in.known && time == _in.peekTime && property != _a.take;
    if (take) {
        std::vector<std::string> uris =
            s.target == _a.uriList ? takeList(property) : std::vector<std::string>{};
        // With the flag left set, `forget` would also report an exit to the panel after the drop.
        _in.entered = false; // performDrop ends the hover
        const bool ok = _panel.performDrop(uris);
        finished(ok);
        forget();
        return;
    }
    if (peek) {
        listed(s.target == _a.uriList ? takeList(property) : std::vector<std::string>{});
        return;
    }
    // Late or forged: what it names is cleared unless a pending answer will use it.
    const bool pending = property == _a.take ? _in.dropping : _in.requested && !_in.known;
    if (property != None && !pending) takeList(property);
}

void Xdnd::listed(std::vector<std::string> uris) {
    // When no position is waiting, the list is only stored and the next position uses it. A
    // pointer that has left our window has already cleared `waiting`, so no status is sent for it.
    _in.uris = std::move(uris);
    _in.known = true;
    if (_in.waiting && _in.inside) {
        _in.waiting = false;
        _in.entered = true;
        _in.accepted = _panel.dragEntered(_in.uris) == DragOperation::copy;
        status(_in.accepted);
    }
}

std::vector<std::string> Xdnd::takeList(Atom property) {
    // The read below also deletes, so any other name could remove a property that our window
    // needs.
    if (property != _a.peek && property != _a.take) return {};
    // Read and deleted in one checked request: our window may be gone.
    xcb_connection_t* c = XGetXCBConnection(_display);
    xcb_generic_error_t* error = nullptr;
    // The length is in four-byte units: 262144 / 4 = 65536. The 1 after the connection asks for
    // deletion along with the read.
    Freed<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(c,
                               xcb_get_property(c, 1, uint32_t(_window), uint32_t(property),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxListBytes / 4),
                               &error)};
    std::free(error);
    if (!reply.p) return {};
    if (reply.p->bytes_after > 0) // the request deletes only what it read to the end
        checked(c, xcb_delete_property_checked(c, uint32_t(_window), uint32_t(property)));
    // Points into the reply, so it is parsed before the reply is freed at the end of the function.
    std::string_view text;
    // INCR transfers and anything but bytes are refused.
    if (reply.p->format == 8 && reply.p->type != XInternAtom(_display, "INCR", False))
        text = std::string_view(static_cast<const char*>(xcb_get_property_value(reply.p)),
                                size_t(xcb_get_property_value_length(reply.p)));
    // The list was cut at the limit, and a URI cut in half could name a different file. Without a
    // newline, rfind gives npos, npos + 1 wraps to 0, and nothing is kept.
    if (reply.p->bytes_after > 0) text = text.substr(0, text.rfind('\n') + 1); // whole lines only
    std::vector<std::string> uris = parseURIList(text);
    // A list holds URIs: a bare line is no path of a file to trust.
    std::erase_if(uris,
                  [](const std::string& u) { return strncasecmp(u.c_str(), "file:", 5) != 0; });
    return uris;
}

void Xdnd::status(bool accept) {
    // Bit 0 accepts. Bit 1 asks for positions on every move, which is why the rectangle stays
    // empty. The flags are 3 for yes and 2 for no.
    const long data[5] = {long(_in.addressed), (accept ? 1L : 0L) | 2L, 0, 0,
                          accept ? long(_a.copy) : 0L};
    if (!send(_in.source, _a.status, _in.source, data)) forget(); // the source is gone
}

void Xdnd::finished(bool accepted) {
    const long data[5] = {long(_in.addressed), accepted ? 1L : 0L, accepted ? long(_a.copy) : 0L, 0,
                          0};
    // The result is not needed: each caller goes on to `forget` whether or not the source still
    // exists.
    send(_in.source, _a.finished, _in.source, data);
}

// Tells the panel of an exit only if it was told of an entry, then clears the source, so that
// stray messages of the old drag no longer match.
void Xdnd::forget() {
    if (_in.entered) _panel.dragExited();
    _in = In{};
}

// ---- drag source -----------------------------------------------------------------

bool Xdnd::startDrag(const std::string& path, Point at, double scale) {
    if (_out.phase == Out::Phase::dragging || path.empty() || path.front() != '/') return false;
    // A drop still waiting for its finished message is given up, because the selection can serve
    // only one file at a time.
    if (_out.phase == Out::Phase::dropped) end(false);
    XSetSelectionOwner(_display, _a.selection, _window, CurrentTime);
    // Setting the owner reports no failure, so the owner is read back.
    if (XGetSelectionOwner(_display, _a.selection) != _window) return false;
    const long types[1] = {long(_a.uriList)};
    XChangeProperty(_display, _window, _a.typeList, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types), 1);
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    // With owner events off, pointer events anywhere on the screen are reported to our window. If
    // the grab fails, the selection is given back and no drag begins.
    if (XGrabPointer(_display, _window, False, mask, GrabModeAsync, GrabModeAsync, None, _cursor,
                     CurrentTime) != GrabSuccess) {
        XSetSelectionOwner(_display, _a.selection, None, CurrentTime);
        return false;
    }
    // The result is not checked: without the keyboard the drag still works, only Escape may not
    // reach us.
    XGrabKeyboard(_display, _window, False, GrabModeAsync, GrabModeAsync,
                  CurrentTime); // for Escape
    _out = Out{};
    _out.phase = Out::Phase::dragging;
    _out.uri = fileURI(path);
    _out.since = Clock::now();
    // Panel points become window pixels and then root pixels: (100, 50) at scale 1.5 is (150, 75)
    // in the window. No target is set until the first motion, so a release before it just ends the
    // drag.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(_display, _window, _root, int(at.x * scale), int(at.y * scale), &x, &y,
                          &child);
    _out.x = x, _out.y = y;
    XFlush(_display);
    return true;
}

// Descends from the root through the child under the point at each level, and stops at the first
// window with XdndAware. `aware` is the window named in the messages, `sendTo` the one that
// receives them.
bool Xdnd::target(int x, int y, Window& aware, Window& sendTo, int& version) {
    xcb_connection_t* c = XGetXCBConnection(_display);
    Window w = _root;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        xcb_generic_error_t* error = nullptr;
        Freed<xcb_translate_coordinates_reply_t> r{xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, uint32_t(_root), uint32_t(w), int16_t(x), int16_t(y)),
            &error)};
        std::free(error);
        if (!r.p || r.p->child == XCB_NONE) return false;
        w = r.p->child;
        if (w == _window) return false; // not onto ourselves
        uint32_t v = 0;
        if (!card32(w, _a.aware, XA_ATOM, v)) continue;
        if (v < uint32_t(kMinVersion)) return false;
        aware = sendTo = w;
        version = int(std::min<uint32_t>(v, kVersion));
        uint32_t proxy = 0, self = 0;
        // A proxy counts only if it carries the property naming itself. One left over from a
        // closed window fails this, and the messages go to the aware window directly.
        if (card32(w, _a.proxy, XA_WINDOW, proxy) && proxy &&
            card32(Window(proxy), _a.proxy, XA_WINDOW, self) && self == proxy) {
            // The top-level we proxy for leads back here, so the host's own window is no target
            // for our drag.
            if (Window(proxy) == _window) return false;
            sendTo = Window(proxy);
        }
        return true;
    }
    return false;
}

void Xdnd::motion(int x, int y, Time time) {
    _out.x = x, _out.y = y, _out.time = time;
    Window aware = 0, sendTo = 0;
    int version = 0;
    // `target` may have filled its outputs before returning false, so both are cleared.
    if (!target(x, y, aware, sendTo, version)) aware = sendTo = 0;
    if (aware != _out.target) {
        if (_out.target) {
            const long data[5] = {long(_window), 0, 0, 0, 0};
            send(_out.sendTo, _a.leave, _out.target, data);
        }
        _out.target = aware, _out.sendTo = sendTo, _out.version = version;
        // A status still owed by the old target no longer matters, since `replied` compares the
        // sender with the current one.
        _out.waiting = _out.accepted = false;
        if (aware) {
            // Version 5 gives 0x05000000. The lowest bit stays clear because the only type fits in
            // the message.
            const long data[5] = {long(_window), long(version) << 24, long(_a.uriList), 0, 0};
            if (!send(sendTo, _a.enter, aware, data)) _out.target = _out.sendTo = 0;
        }
    }
    if (!_out.target) return;
    if (_out.waiting) {
        _out.moved = true; // sent when the status arrives
        return;
    }
    sendPosition();
}

void Xdnd::sendPosition() {
    // Packs x above y: (1000, 500) becomes 0x03E801F4. The masks keep a negative y from spilling
    // into x.
    const long at = long((uint32_t(_out.x & 0xffff) << 16) | uint32_t(_out.y & 0xffff));
    const long data[5] = {long(_window), 0, at, long(_out.time), long(_a.copy)};
    _out.moved = false;
    _out.waiting = send(_out.sendTo, _a.position, _out.target, data);
    // With the target cleared, the next motion over the same place looks it up again and starts
    // with a new enter.
    if (!_out.waiting) _out.target = _out.sendTo = 0;
}

void Xdnd::replied(const XEvent& e) {
    const XClientMessageEvent& m = e.xclient;
    // The reply names the aware window even if a proxy sent it, so it is compared with `target`
    // and not with `sendTo`.
    if (_out.phase == Out::Phase::idle || !_out.target ||
        Window(uint32_t(m.data.l[0])) != _out.target)
        return;
    if (m.message_type == _a.finished) {
        if (_out.phase == Out::Phase::dropped) end(false);
        return;
    }
    if (_out.phase != Out::Phase::dragging) return;
    _out.waiting = false;
    // A copy only: a target that would move the file out of the export
    // folder (or names no action) gets a leave instead of the drop.
    _out.accepted = (m.data.l[1] & 1) != 0 && Atom(uint32_t(m.data.l[4])) == _a.copy;
    if (_out.dropPending) {
        // Runs the release again with its original time. `waiting` is now false, so this pass
        // either drops or leaves.
        released(_out.time);
        return;
    }
    // Only the newest point is sent; those passed while waiting are skipped.
    if (_out.moved) sendPosition();
}

void Xdnd::released(Time time) {
    _out.time = time;
    // Releases the grabs at once, so the user is not held up by a slow target. The phase stays
    // `dragging`, and either `replied` finishes the job or `tick` cancels it.
    if (_out.target && _out.waiting) { // the drop waits for the last answer
        if (!_out.dropPending) _out.since = Clock::now();
        _out.dropPending = true;
        ungrab();
        return;
    }
    if (!_out.target || !_out.accepted) {
        end(true);
        return;
    }
    const long data[5] = {long(_window), 0, long(time), 0, 0};
    ungrab();
    if (!send(_out.sendTo, _a.drop, _out.target, data)) {
        end(false);
        return;
    }
    // The URI and the selection are kept, because the target usually fetches the data only now.
    // The finished message or `kFinishWait` ends this phase.
    _out.phase = Out::Phase::dropped;
    _out.since = Clock::now();
}

void Xdnd::request(const XEvent& e) {
    const XSelectionRequestEvent& r = e.xselectionrequest;
    // Older requestors may leave the property as None; by convention the target atom then serves
    // as its name.
    const Atom property = r.property != None ? r.property : r.target;
    xcb_connection_t* c = XGetXCBConnection(_display);
    bool ok = false;
    // A request naming our own window may only fill one of our own conversion
    // properties (a drop onto ourselves), never XdndAware or another.
    const bool ours = r.requestor != _window || property == _a.peek || property == _a.take;
    if (!_out.uri.empty() && r.requestor && ours) {
        xcb_void_cookie_t cookie{};
        bool asked = true;
        if (r.target == _a.uriList) {
            const std::string data = _out.uri + "\r\n";
            cookie = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, uint32_t(r.requestor),
                                                 uint32_t(property), uint32_t(_a.uriList), 8,
                                                 uint32_t(data.size()), data.data());
        } else if (r.target == _a.targets) {
            const uint32_t list[2] = {uint32_t(_a.targets), uint32_t(_a.uriList)};
            cookie = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, uint32_t(r.requestor),
                                                 uint32_t(property), XCB_ATOM_ATOM, 32, 2, list);
        } else {
            asked = false;
        }
        if (asked) {
            // The outcome is awaited before answering, so the requestor is told of a property only
            // once it has been written.
            xcb_generic_error_t* error = xcb_request_check(c, cookie);
            ok = error == nullptr;
            std::free(error);
        }
    }
    // A refusal is answered too, with None, so the requestor does not wait in vain.
    answerSelection(c, r, ok ? property : None);
}

// Ungrabbing without a grab has no effect, so this may be called twice in one drag. The flush
// frees the pointer now rather than with some later request.
void Xdnd::ungrab() {
    XUngrabPointer(_display, CurrentTime);
    XUngrabKeyboard(_display, CurrentTime);
    XFlush(_display);
}

// Ends a drag however it came to that: cancelled, timed out, refused or finished. The leave and
// the `grabbed` flag come before the reset, which erases the target and phase they depend on. The
// reset also empties the URI, so later requests are refused.
void Xdnd::end(bool sendLeave) {
    if (sendLeave && _out.target && _out.phase == Out::Phase::dragging) {
        const long data[5] = {long(_window), 0, 0, 0, 0};
        send(_out.sendTo, _a.leave, _out.target, data);
    }
    const bool grabbed = _out.phase == Out::Phase::dragging;
    _out = Out{};
    if (grabbed) ungrab();
    if (XGetSelectionOwner(_display, _a.selection) == _window)
        XSetSelectionOwner(_display, _a.selection, None, CurrentTime);
}

} // namespace tl
