#include "instrument/session.hpp"

#include <cmath>

#include "panel/layout.hpp"

namespace tli {

int32_t panelWidth(double scale) {
    return int32_t(std::lround(tl::kPanelWidth * scale));
}

int32_t panelHeight(double scale) {
    return int32_t(std::lround(tl::kPanelHeight * scale));
}

std::unique_ptr<EditorSession> EditorSession::open(uintptr_t parent,
                                                   std::unique_ptr<SessionLoop> loop, double scale,
                                                   tl::Engine* engine, tl::ControlSink* sink) {
    scale = panelScale(scale);
    if (!parent || scale == 0) return nullptr;
    std::unique_ptr<EditorSession> session(new EditorSession());
    session->_loop = std::move(loop);
    session->_window = tl::openEditorWindow(parent, session->_loop.get(), scale, engine, sink);
    if (!session->_window) return nullptr;
    return session;
}

EditorSession::~EditorSession() {
    _window.reset(); // detaches the panel and unregisters its watches
    _loop.reset();
}

} // namespace tli
