#pragma once
// The panel in a child of the host's window, as the faces see it. Each
// platform's window layer implements it (linux/ in X11, windows/ in Win32).
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/control_sink.hpp"
#include "engine/engine.hpp"
#include "panel/panel.hpp"
#include "panel/run_loop.hpp"

namespace tl {

class EditorWindow {
  public:
    virtual ~EditorWindow() = default; // detaches the panel, unregisters everything

    virtual MIRLTESKPanel_100& panel() = 0;
    virtual uintptr_t handle() const = 0; // the child window (an X window id, an HWND)

    virtual double scale() const = 0;
    virtual void setScale(double scale) = 0; // resizes and redraws

    // A key forwarded by the host: a UTF-16 character, a virtual key code and
    // modifiers. True when the open prompt took it.
    virtual bool hostKey(char16_t key, int16_t keyCode, int16_t modifiers) = 0;

    // Frames copied to the window so far, and the steady-clock seconds when
    // the first one was.
    virtual uint64_t frames() const = 0;
    virtual double firstFrame() const = 0;

    // The system asks for another scale (on Windows: the window moved to a
    // display of another DPI). `asked` decides, through setScale, and tells
    // the host; without it the window takes the scale itself.
    void onScaleAsked(std::function<void(double scale)> asked) { _scaleAsked = std::move(asked); }

  protected:
    std::function<void(double scale)> _scaleAsked;
};

// The platform's window of 940 x 672 points at `scale` pixels per point in
// `parent`, the host's native window, with the panel in it. `loop` is the run
// loop the platform needs from the host, null where it needs none. Null when
// no window could be made, with nothing left registered on `loop`.
std::unique_ptr<EditorWindow> openEditorWindow(uintptr_t parent, RunLoop* loop, double scale,
                                               Engine* engine, ControlSink* sink);

} // namespace tl
