#pragma once
// The panel in a Win32 child window of the host's window: drawn through the
// Direct2D canvas, run by the host's message loop alone (a window timer for
// the refresh, posted messages for the modal dialogs and drags). Main thread
// only: the thread that made the window.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/control_sink.hpp"
#include "engine/engine.hpp"
#include "panel/editor_window.hpp"
#include "panel/panel.hpp"
#include "panel/platform.hpp"
#include "windows/dialog_script.hpp"
#include "windows/drop.hpp"

namespace tl {

class PanelWindow final : public Platform, public EditorWindow {
  public:
    // A child of `parent` of 940 x 672 points at `scale` pixels per point,
    // with the panel in it. Check `valid`: without a parent or an engine
    // nothing is created.
    PanelWindow(HWND parent, double scale, Engine* engine, ControlSink* sink);
    ~PanelWindow() override; // detaches the panel, revokes everything, destroys the window
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    bool valid() const { return _panel != nullptr; }
    HWND window() const { return _window; } // null once destroyed

    // EditorWindow.
    MIRLTESKPanel_100& panel() override { return *_panel; }
    uintptr_t handle() const override { return reinterpret_cast<uintptr_t>(_window); }
    double scale() const override { return _scale; }
    void setScale(double scale) override;
    bool hostKey(char16_t key, int16_t keyCode, int16_t modifiers) override;
    uint64_t frames() const override { return _frames; }
    double firstFrame() const override { return _firstFrame; }

    int pixelWidth() const;
    int pixelHeight() const;

    // Dialogs answered by a scripted user from now on (tests).
    void script(std::optional<win::DialogScript> user) { _script = std::move(user); }

    // The window class of this module while a panel window exists; empty
    // when none is registered.
    static std::wstring className();

    // Platform.
    void repaint() override;
    void repaint(const Rect& dirty) override;
    void cursor(Cursor shape) override;
    double now() override;
    bool inWindow() override;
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
    struct D2D; // the factory and the DC render target
    struct Dialog {
        bool save = false;
        std::string name;
        Answer done;
        bool shown = false;
    };

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void paint(HDC dc, const RECT& area); // the panel's pixels in `area`
    void press(LPARAM at, WPARAM state, bool doubled);
    bool keyDown(WPARAM key);
    void character(char16_t unit);
    void focus();                  // keyboard focus follows the prompt
    void scaleAsked(double scale); // by the system: the display's DPI
    bool ask(Dialog dialog);
    void runDialog();
    void runDrag();
    void closing(); // the window is being destroyed: revoke what refers to it

    HWND _window = nullptr;
    Engine* _engine;
    ControlSink* _sink;
    double _scale;
    bool _ole = false; // OleInitialize succeeded here, ours to balance
    bool _registered = false;
    std::unique_ptr<D2D> _d2d;
    std::unique_ptr<win::DropRegistration> _drops;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true); // for modal loops
    bool _timer = false;
    bool _pressed = false;
    bool _tracking = false; // a leave is asked for
    bool _focused = false;
    HWND _previousFocus = nullptr;
    LONG _lastPress = 0;
    int _pressX = 0, _pressY = 0, _clicks = 0;
    char16_t _high = 0; // of a surrogate pair typed in two messages
    Cursor _shape = Cursor::arrow;
    std::optional<Dialog> _dialog; // asked for or open
    std::optional<win::DialogScript> _script;
    std::optional<std::string> _dragPath;
    uint64_t _frames = 0;
    double _firstFrame = 0;
    std::unique_ptr<MIRLTESKPanel_100> _panel;
};

} // namespace tl
