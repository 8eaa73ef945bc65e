// The plug-in view: the platform's one kind of parent window only
// (editor_linux.cpp, editor_windows.cpp).
#include "host/editor.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "host/unit.hpp"
#include "interfaces/ids.hpp"

namespace tlvst {

Editor::Editor(Unit* unit) : unit(unit), engine(&unit->engine), sink(unit) {
    unit->retainRef();
}

Editor::~Editor() {
    detach();
    frame(nullptr);
    unit->dropRef();
}

mv::Result Editor::query(const char* iid, void** out) {
    if (!out) return mv::kInvalidArgument;
    *out = nullptr;
    if (mv::same(iid, mv::rootID) || mv::same(iid, mv::viewID))
        *out = static_cast<mv::View*>(this);
    else if (mv::same(iid, mv::scaleID))
        *out = static_cast<mv::ContentScale*>(this);
    else
        return mv::kNoInterface;
    retainRef();
    return mv::kResultOk;
}

uint32_t Editor::retainRef() {
    return uint32_t(refCount.fetch_add(1) + 1);
}

uint32_t Editor::dropRef() {
    const int32_t left = refCount.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return uint32_t(left);
}

mv::Result Editor::platform(const char* type) {
    return type && std::strcmp(type, kPlatformType) == 0 ? mv::kResultTrue : mv::kResultFalse;
}

mv::Result Editor::attach(void* parent, const char* type) {
    if (!parent || platform(type) != mv::kResultTrue || panel) return mv::kResultFalse;
    if (std::this_thread::get_id() != unit->mainThread) return mv::kResultFalse;
    if (!host) return mv::kResultFalse;
    try {
        std::unique_ptr<tli::SessionLoop> loop;
        if (!prepare(host, loop)) return mv::kResultFalse;
        session = tli::EditorSession::open(reinterpret_cast<uintptr_t>(parent), std::move(loop),
                                           scale, engine, sink);
        if (session) {
            panel = &session->window();
            // A new display's DPI: as a host's content scale would be.
            panel->onScaleAsked([this](double asked) { setContentScaleFactor(float(asked)); });
            return mv::kResultOk;
        }
    } catch (...) {
    }
    panel = nullptr;
    session.reset();
    return mv::kResultFalse;
}

mv::Result Editor::detach() {
    panel = nullptr;
    session.reset(); // detaches the panel, unregisters its watches, then the loop
    frame(nullptr);
    return mv::kResultOk;
}

mv::Result Editor::wheel(float) {
    return mv::kResultFalse;
}

mv::Result Editor::keyDown(char16_t key, int16_t keyCode, int16_t modifiers) {
    return panel && panel->hostKey(key, keyCode, modifiers) ? mv::kResultTrue : mv::kResultFalse;
}

mv::Result Editor::keyUp(char16_t, int16_t, int16_t) {
    return panel && panel->panel()._prompt.open() ? mv::kResultTrue : mv::kResultFalse;
}

mv::Result Editor::size(mv::Bounds* rect) {
    if (!rect) return mv::kInvalidArgument;
    *rect = {0, 0, width(), height()};
    return mv::kResultOk;
}

mv::Result Editor::resize(mv::Bounds* rect) {
    if (!rect) return mv::kResultFalse;
    return rect->right - rect->left == width() && rect->bottom - rect->top == height()
               ? mv::kResultOk
               : mv::kResultFalse;
}

mv::Result Editor::focus(mv::Bool8) {
    return mv::kResultOk;
}

mv::Result Editor::frame(mv::Frame* frame) {
    if (frame == host) return mv::kResultOk;
    if (frame) frame->retainRef();
    mv::Frame* old = host;
    host = frame;
    if (old) old->dropRef();
    return mv::kResultOk;
}

mv::Result Editor::resizable() {
    return mv::kResultFalse;
}

mv::Result Editor::constrain(mv::Bounds* rect) {
    if (!rect) return mv::kInvalidArgument;
    rect->right = rect->left + width();
    rect->bottom = rect->top + height();
    return mv::kResultOk;
}

mv::Result Editor::setContentScaleFactor(float factor) {
    const double taken = tli::panelScale(factor);
    if (taken == 0) return mv::kInvalidArgument;
    if (taken == scale) return mv::kResultOk;
    scale = taken;
    if (panel) panel->setScale(scale);
    if (host) {
        mv::Bounds r{0, 0, width(), height()};
        host->resizeView(this, &r);
    }
    return mv::kResultOk;
}

} // namespace tlvst
