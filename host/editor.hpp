#pragma once
// The plug-in's view: on attachment the panel's window in the host's window
// (X11, run by the host's run loop; Win32, run by its own window messages).
// Main thread only, except the count.
#include <atomic>
#include <memory>

#include "instrument/session.hpp"
#include "interfaces/view.hpp"

namespace tlvst {

class Unit;

// The platform's part (editor_linux.cpp, editor_windows.cpp): the kind of
// parent window taken, and what the window needs before it opens: the run
// loop from the host's frame where it needs one (false: the frame has none),
// the bundle's fonts.
extern const char* const kPlatformType;
bool prepare(mv::Frame* frame, std::unique_ptr<tli::SessionLoop>& loop);

class Editor final : public mv::View, public mv::ContentScale {
  public:
    explicit Editor(Unit* unit); // takes a reference to the unit

    mv::Result query(const char* iid, void** out) override;
    uint32_t retainRef() override;
    uint32_t dropRef() override;

    mv::Result platform(const char* type) override;
    mv::Result attach(void* parent, const char* type) override;
    mv::Result detach() override;
    mv::Result wheel(float distance) override;
    mv::Result keyDown(char16_t key, int16_t keyCode, int16_t modifiers) override;
    mv::Result keyUp(char16_t key, int16_t keyCode, int16_t modifiers) override;
    mv::Result size(mv::Bounds* rect) override;
    mv::Result resize(mv::Bounds* rect) override;
    mv::Result focus(mv::Bool8 state) override;
    mv::Result frame(mv::Frame* frame) override;
    mv::Result resizable() override;
    mv::Result constrain(mv::Bounds* rect) override;

    mv::Result setContentScaleFactor(float factor) override;

    std::atomic<int32_t> refCount{1};
    Unit* unit;
    tl::Engine* engine;
    tl::ControlSink* sink;
    mv::Frame* host = nullptr; // the host's frame, one counted reference
    double scale = 1;
    std::unique_ptr<tli::EditorSession> session; // while attached
    tl::EditorWindow* panel = nullptr;           // the session's window while attached

  private:
    ~Editor(); // through dropRef only
    int32_t width() const { return tli::panelWidth(scale); }
    int32_t height() const { return tli::panelHeight(scale); }
};

} // namespace tlvst
