#pragma once
// The plug-in's panel: 940 x 672 points of portable view logic over a Platform
// and a Canvas. Everything here runs on the main thread.
//
// The panel never owns the engine: it copies engine state in short locked
// snapshots, reads the shared atomic cells directly and changes the engine
// only through its edit operations. Fields are written only by the panel;
// drivers, drawing and tests read them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control_sink.hpp"
#include "engine/engine.hpp"
#include "panel/canvas.hpp"
#include "panel/geometry.hpp"
#include "panel/layout.hpp"
#include "panel/messages.hpp"
#include "panel/platform.hpp"
#include "panel/ribbon.hpp"
#include "panel/sheet.hpp"

namespace tl {

// Keys the prompt sheet understands; `text` carries typed characters. With
// Shift, left, right, home and end move the caret and keep the selection's
// other end. selectAll, copy, cut and paste are the usual shortcuts.
enum class Key {
    text,
    backSpace,
    del,
    left,
    right,
    home,
    end,
    enter,
    escape,
    selectAll,
    copy,
    cut,
    paste
};

// Answers of the panel as a drag source and as a drop target.
enum class DragOperation { none, copy };

// The status line as drawn: its text, whether it has the accent colour, and
// whether it reports a failure (the warning colour, before the accent).
struct Status {
    std::string text;
    bool accent = false;
    bool warning = false;
};

class MIRLTESKPanel_100 {
  public:
    static constexpr double kRefresh = 0.041666666666666664; // 1/24 s
    static constexpr double kNoticeSeconds = 3.0;
    static constexpr Rect kBarsView{33, 181, 875, 130}; // repainted as the play position moves

    // initWithEngine:sink: — a null sink gives the stand-alone presentation.
    MIRLTESKPanel_100(Engine* engine, ControlSink* sink, Platform& platform);
    ~MIRLTESKPanel_100(); // stops the timer
    MIRLTESKPanel_100(const MIRLTESKPanel_100&) = delete;
    MIRLTESKPanel_100& operator=(const MIRLTESKPanel_100&) = delete;

    void detach(); // before the engine goes away: the panel then does nothing
    void tick();   // one refresh step, from the timer
    void notice(std::string text, Tone tone = Tone::plain);
    void notice(Said said) { notice(message(said).text, message(said).tone); }
    void notice(Said said, std::string_view why) {
        notice(because(message(said).text, why), message(said).tone);
    }
    // Nothing can be heard (a program without an audio output): `why` stays
    // in the status line while no notice shows and the pointer is on no
    // control, and Preview plays nothing. Nothing: sound again.
    void silence(std::optional<std::string> why);
    void markChanged();

    int hit(Point p) const;
    Status status(const Snapshot& snapshot) const;
    static bool ready(const Snapshot& s) { return s.loop && !s.busy && !s.failed; }
    // Whether a press on the control could change anything: Undo with a
    // history, GYRATE with a bar unlocked, Shuffle dials with a dial unlocked,
    // Reset with an unlocked dial off its style's value, the export buttons
    // with a loop ready. Every other region counts as enabled.
    static bool enabled(int id, const Snapshot& s);

    // Pointer (mouseMoved:, mouseExited:, mouseDown:, mouseDragged:, mouseUp:).
    void move(Point p);
    void leave();
    void press(Point p, int clickCount, bool shift);
    void drag(Point p, bool shift);
    void release(Point p);
    // Keys reach the open prompt; false (not taken) while none is open.
    bool key(Key key, std::string_view text = {}, bool shift = false);

    void slider(int id, double x);
    void prompt(int kind);
    void answer(bool apply); // closes the open prompt

    // Files.
    void pickFile();
    void saveFile();
    void startDrag(Point at);
    DragOperation sourceOperationMask() const { return DragOperation::copy; }
    DragOperation dragEntered(const std::vector<std::string>& locations);
    void dragExited();
    bool performDrop(const std::vector<std::string>& locations);
    void importAudio(const std::string& location);
    bool dialogTrouble(const DialogAnswer& answer, Said unavailable);

    // drawRect: — paints everything that `dirty` reaches.
    void draw(Canvas& canvas, const Rect& dirty);

    bool standalone() const { return _sink == nullptr; }

    Engine* _engine = nullptr;
    ControlSink* _sink = nullptr;
    Platform& _platform;
    bool _timer = false; // the refresh timer runs
    std::optional<std::string> _notice;
    Tone _tone = Tone::plain; // of the notice
    double _until = 0;
    std::optional<std::string> _silence; // why nothing can be heard
    int64_t _hover = 0;
    int64_t _dragging = 0;
    bool _over = false;
    bool _moved = false;
    Point _down;
    float _baseVal = 0;
    uint64_t _revision = 0;
    float _head = -1.0f;
    ColourMap _art;
    int32_t _lastMix = 0;
    int32_t _lastLevel = 0;
    double _lastTempo = 0;
    double _lastFollow = 0;
    Prompt _prompt;
    uint64_t _prompts = 0; // prompts opened so far

  private:
    Snapshot snapshot() const;
    void apply(int id); // the click edit of a region, then markChanged
    void pressSheet(Point p, int clickCount, bool shift);
    void dragSheet(Point p);
    void releaseSheet(Point p);
    void insert(std::string_view typed); // replaces the field's selection
    // Lets dialog answers find out whether the panel still exists.
    std::shared_ptr<MIRLTESKPanel_100*> _self;
};

// A number typed into a prompt: optional white space (any Unicode space), a
// decimal number with '.' as the mark whatever the locale, optional white
// space; finite.
std::optional<double> scanNumber(std::string_view text);

} // namespace tl
