#pragma once
// One open editor: the platform's panel window in the host's window, driven
// by a run loop the face provides where the platform needs one. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/control_sink.hpp"
#include "engine/engine.hpp"
#include "panel/editor_window.hpp"

namespace tli {

// A run loop the session owns.
class SessionLoop : public tl::RunLoop {
  public:
    virtual ~SessionLoop() = default;
};

// The panel's size in pixels at `scale` pixels per point.
int32_t panelWidth(double scale);
int32_t panelHeight(double scale);

// A usable content scale: finite and above 0.
inline bool usableScale(double scale) {
    return scale > 0 && std::isfinite(scale);
}

// The scale a panel takes for a host's `scale`: a usable one clamped into
// kMinScale .. kMaxScale, 0 for any other.
inline constexpr double kMinScale = 0.5, kMaxScale = 4;
inline double panelScale(double scale) {
    return usableScale(scale) ? std::clamp(scale, kMinScale, kMaxScale) : 0;
}

class EditorSession {
  public:
    // The panel in a child of `parent`, the host's native window; null when no
    // window could be made, with everything it registered on `loop` undone.
    // `loop` may be null on a platform that needs none.
    static std::unique_ptr<EditorSession> open(uintptr_t parent, std::unique_ptr<SessionLoop> loop,
                                               double scale, tl::Engine* engine,
                                               tl::ControlSink* sink);
    ~EditorSession(); // the window first, then the loop
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;

    tl::EditorWindow& window() { return *_window; }
    double scale() const { return _window->scale(); }
    void setScale(double scale) { _window->setScale(scale); }
    int32_t width() const { return panelWidth(scale()); }
    int32_t height() const { return panelHeight(scale()); }

  private:
    EditorSession() = default;
    std::unique_ptr<SessionLoop> _loop;
    std::unique_ptr<tl::EditorWindow> _window;
};

} // namespace tli
