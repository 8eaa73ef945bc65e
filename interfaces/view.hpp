#pragma once
// The editor view and the host frame around it.
#include "interfaces/base.hpp"

namespace mv {

// ViewRect
struct Bounds {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

static_assert(sizeof(Bounds) == 16);

class Frame;

// IPlugView
class View : public Object {
  public:
    virtual Result platform(const char* type) = 0;             // isPlatformTypeSupported
    virtual Result attach(void* parent, const char* type) = 0; // attached
    virtual Result detach() = 0;                               // removed
    virtual Result wheel(float distance) = 0;                  // onWheel
    virtual Result keyDown(char16_t key, int16_t keyCode, int16_t modifiers) = 0;
    virtual Result keyUp(char16_t key, int16_t keyCode, int16_t modifiers) = 0;
    virtual Result size(Bounds* rect) = 0;      // getSize
    virtual Result resize(Bounds* rect) = 0;    // onSize
    virtual Result focus(Bool8 state) = 0;      // onFocus
    virtual Result frame(Frame* frame) = 0;     // setFrame
    virtual Result resizable() = 0;             // canResize
    virtual Result constrain(Bounds* rect) = 0; // checkSizeConstraint
};

// IPlugFrame, implemented by the host.
class Frame : public Object {
  public:
    virtual Result resizeView(View* view, Bounds* rect) = 0;
};

// IPlugViewContentScaleSupport: the host's device pixels per point.
class ContentScale : public Object {
  public:
    virtual Result setContentScaleFactor(float factor) = 0;
};

constexpr const char* kPlatformX11 = "X11EmbedWindowID";
constexpr const char* kPlatformHWND = "HWND";

} // namespace mv
