#pragma once
// What the panel needs from the window system and the desktop. The editor's
// window layer, the stand-alone program, `tesk panel` and the tests implement it.
// Every call comes from, and every answer arrives on, the main thread.
#include <functional>
#include <optional>
#include <string>

#include "panel/geometry.hpp"

namespace tl {

enum class Cursor { arrow, pointingHand, openHand, resizeUpDown, resizeLeftRight };

// How a dialog ended: with the chosen location (a path or file:// URI), or
// without one because the user cancelled, no dialog could be shown after all,
// another dialog was open already, or the answer was not exactly one file.
struct DialogAnswer {
    enum class End { chosen, cancelled, unavailable, busy, unclear };
    DialogAnswer(std::optional<std::string> chosen = std::nullopt)
        : end(chosen ? End::chosen : End::cancelled), location(std::move(chosen)) {}
    DialogAnswer(End how) : end(how) {}

    End end;
    std::optional<std::string> location; // only when chosen
};
using Answer = std::function<void(DialogAnswer answer)>;

// What a paste found: the clipboard's text as UTF-8, nothing when it holds
// none, or `tooLarge` when it holds more than kPasteBytes (none of it read).
struct PasteAnswer {
    PasteAnswer(std::optional<std::string> pasted = std::nullopt) : text(std::move(pasted)) {}
    PasteAnswer(std::string pasted) : text(std::move(pasted)) {}
    PasteAnswer(const char* pasted) : text(pasted) {}
    PasteAnswer(std::nullopt_t) {}
    static PasteAnswer overflow() {
        PasteAnswer a;
        a.tooLarge = true;
        return a;
    }

    std::optional<std::string> text;
    bool tooLarge = false;
};
using Pasted = std::function<void(PasteAnswer answer)>;
constexpr size_t kPasteBytes = 64 * 1024; // far more than a one-line field takes

class Platform {
  public:
    virtual void repaint() = 0;                  // the whole panel
    virtual void repaint(const Rect& dirty) = 0; // part of it
    virtual void cursor(Cursor shape) = 0;
    virtual double now() = 0; // seconds on a steady clock
    virtual bool inWindow() = 0;

    // A repeating timer that calls the panel's tick every `interval` seconds.
    virtual void startTimer(double interval) = 0;
    virtual void stopTimer() = 0;

    // Dialogs answer later through `done`, which may be dropped without a call
    // when the window closes; while another dialog is open, at once with
    // `busy`. False: no dialog can be shown (done is dropped).
    virtual bool openDialog(Answer done) = 0; // one WAV or AIFF file
    virtual bool saveDialog(const std::string& proposedName, Answer done) = 0; // a WAV file

    virtual std::optional<std::string> musicFolder() = 0; // the user's music folder
    virtual std::string uniqueTag() = 0;                  // 8 random upper-case hex digits

    // Starts an operating-system drag that offers the file at `path`, copy only,
    // from `at` in panel points. False when no drag could start.
    virtual bool drag(const std::string& path, Point at) = 0;

    // The desktop's clipboard. `copyText` offers UTF-8 text to every program;
    // `pasteText` asks for the clipboard's text, which arrives later through
    // `done`; `done` may be dropped without a call when no answer comes.
    virtual void copyText(const std::string& utf8) = 0;
    virtual void pasteText(Pasted done) = 0;

  protected:
    ~Platform() = default;
};

} // namespace tl
