#pragma once
// The program's top-level X window: titled, of the panel's fixed size, closed
// through the window manager. The panel's own window is a child of it.
// Main thread.
#include <functional>
#include <optional>
#include <string>

#include "panel/run_loop.hpp"

namespace tesk {

constexpr const char* kTitle = "MIRL TESK 1.0";
// The title of a window whose state another program holds.
constexpr const char* kUnsavedTitle = "MIRL TESK 1.0 (not saved)";
// WM_CLASS's class: the desktop entry's StartupWMClass and file name.
constexpr const char* kWindowClass = "org.mirl.tesk";

// Pixels per point from GDK_SCALE, else from the X resource Xft.dpi / 96;
// nothing when neither says. `resources` is the server's resource string.
std::optional<double> scaleFrom(const char* gdkScale, const char* resources);

// The program owns its process, so X errors are reported and survived rather
// than fatal; losing the X server runs `lost` (the exit's work) before the
// process ends. An empty `lost` leaves only the report.
void guardX(std::function<void()> lost);

class TopWindow {
  public:
    // Opens the display; `scale` or the desktop's. Check `valid`.
    TopWindow(tl::RunLoop& loop, std::optional<double> scale, const std::string& title,
              std::function<void()> closed);
    ~TopWindow();
    TopWindow(const TopWindow&) = delete;
    TopWindow& operator=(const TopWindow&) = delete;

    bool valid() const { return _window != 0; }
    unsigned long window() const { return _window; }
    double scale() const { return _scale; }
    void show(); // maps the window, once its child is in it

  private:
    void pump();

    tl::RunLoop& _loop;
    std::function<void()> _closed;
    void* _display = nullptr;
    unsigned long _window = 0;
    unsigned long _deleteAtom = 0;
    double _scale = 1;
    uint64_t _watch = 0;
};

} // namespace tesk
