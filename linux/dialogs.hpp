#pragma once
// Open and save dialogs: the desktop portal's file chooser where one runs,
// otherwise zenity, otherwise kdialog. Answers arrive later on the main thread
// through the run loop; one dialog at a time.
#include <memory>
#include <optional>
#include <string>

#include "panel/platform.hpp"
#include "panel/run_loop.hpp"

namespace tl {

class Portal;
class Child;

class Dialogs {
  public:
    // `parent`: the X window the dialogs belong to.
    Dialogs(RunLoop& loop, unsigned long parent);
    ~Dialogs(); // abandons an open dialog without calling its answer
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;

    // One WAV or AIFF file. False when no dialog can be shown (`done` is
    // dropped); one that fails later answers `unavailable`, a request while a
    // dialog is open `busy` at once. Any wait happens in the run loop.
    bool open(Answer done);
    // A WAV file, starting from `proposedName`; an existing file is replaced
    // only after the user confirmed it.
    bool save(const std::string& proposedName, Answer done);
    bool busy() const { return bool(_done); }

  private:
    struct Request {
        bool save = false;
        std::string name;
    };
    enum class Phase { idle, probing, portal, helper };
    bool show(const Request& request, Answer done);
    bool askPortal();
    bool startHelper();
    bool startTimer();
    void tick();
    void readHelper();
    void checkHelper();
    void finish(DialogAnswer answer);
    void stop();

    RunLoop& _loop;
    std::unique_ptr<Portal> _portal;
    std::unique_ptr<Child> _child;
    Answer _done;
    Request _request;
    Phase _phase = Phase::idle;
    std::string _output;
    bool _overflow = false;
    uint64_t _watch = 0, _timer = 0;
    int _ticks = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tl
