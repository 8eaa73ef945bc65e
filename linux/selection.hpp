#pragma once
// Tells the client that asked for a selection where its answer lies, or that
// there is none (`property` None). Include after the X11 and xcb headers.
#include <cstdlib>

namespace tl {

inline void answerSelection(xcb_connection_t* c, const XSelectionRequestEvent& r, Atom property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = uint32_t(r.time);
    n.requestor = uint32_t(r.requestor);
    n.selection = uint32_t(r.selection);
    n.target = uint32_t(r.target);
    n.property = uint32_t(property);
    // Checked: the requestor may be gone, and its error is no concern of the host's.
    std::free(xcb_request_check(c, xcb_send_event_checked(c, 0, uint32_t(r.requestor),
                                                          XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char*>(&n))));
}

} // namespace tl
