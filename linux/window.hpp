#pragma once
// The panel in an X11 child window of the host's window: an X connection of
// its own, a back buffer drawn through the Cairo canvas, pointer and key
// events, cursors, dialogs and drags. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/control_sink.hpp"
#include "engine/engine.hpp"
#include "panel/editor_window.hpp"
#include "panel/panel.hpp"
#include "panel/platform.hpp"

namespace tl {

class PanelWindow final : public Platform, public EditorWindow {
  public:
    // A child of `parent` (an X window id) of 940 x 672 points at `scale`
    // pixels per point, with the panel in it. Check `valid`: without a display
    // or a parent nothing is created and nothing is registered.
    PanelWindow(unsigned long parent, RunLoop& loop, double scale, Engine* engine,
                ControlSink* sink);
    ~PanelWindow() override; // detaches the panel, unregisters everything, closes the window
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    bool valid() const { return _panel != nullptr; }
    unsigned long window() const; // the child window's id, 0 when not valid

    // EditorWindow.
    MIRLTESKPanel_100& panel() override { return *_panel; }
    uintptr_t handle() const override { return window(); }
    double scale() const override { return _scale; }
    void setScale(double scale) override; // resizes the window and the back buffer
    bool hostKey(char16_t key, int16_t keyCode, int16_t modifiers) override;
    uint64_t frames() const override { return _frames; }
    double firstFrame() const override { return _firstFrame; }

    int pixelWidth() const;
    int pixelHeight() const;

    // A window of the program's own on another connection (the stand-alone's
    // top-level): no clipboard requestor may have its properties filled.
    void guard(unsigned long window);

    // Platform.
    void repaint() override;
    void repaint(const Rect& dirty) override;
    void cursor(Cursor shape) override;
    double now() override;
    bool inWindow() override { return _mapped; }
    void startTimer(double interval) override;
    void stopTimer() override;
    bool openDialog(Answer done) override;
    bool saveDialog(const std::string& proposedName, Answer done) override;
    std::optional<std::string> musicFolder() override;
    std::string uniqueTag() override;
    bool drag(const std::string& path, Point at) override;
    void copyText(const std::string& utf8) override;
    void pasteText(Pasted done) override;

  private:
    struct X; // the connection, window, surfaces, cursors and peers

    void pump(); // handles every pending event, then draws
    void handle(void* event);
    void flush(); // draws what is dirty and copies it to the window
    void focus(); // keyboard focus follows the prompt
    void tick();
    bool resize(); // a back buffer and window surface for the current scale
    void present(int left, int top, int width, int height); // back buffer to window
    void dropImage();

    std::unique_ptr<X> _x;
    RunLoop& _loop;
    Engine* _engine;
    ControlSink* _sink;
    double _scale;
    uint64_t _watch = 0;
    uint64_t _timer = 0;
    bool _mapped = false;
    bool _pressed = false;
    bool _focused = false;
    // Pending repaint in pixels, as a bounding box; empty when right <= left.
    int _dirtyLeft = 0, _dirtyTop = 0, _dirtyRight = 0, _dirtyBottom = 0;
    bool _drawn = false; // the back buffer holds a whole picture
    unsigned long _lastPress = 0;
    unsigned long _keyTime = 0; // of the newest key press, for the clipboard
    int _pressX = 0, _pressY = 0, _clicks = 0;
    Cursor _shape = Cursor::arrow;
    uint64_t _frames = 0;
    double _firstFrame = 0;
    std::unique_ptr<MIRLTESKPanel_100> _panel;
};

} // namespace tl
