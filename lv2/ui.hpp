#pragma once
// The panel as the plug-in's X11 UI: a child of the host's window, served
// from the host's idle calls, reporting slider edits as port writes between
// touch gestures. The host's UI thread only.
#include <cstdint>
#include <memory>

#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "engine/control_sink.hpp"
#include "instrument/idle_loop.hpp"
#include "instrument/session.hpp"
#include "lv2/plugin.hpp"

namespace tllv2 {

class Ui final : public tl::ControlSink {
  public:
    Ui(Plugin* plugin, LV2UI_Write_Function write, LV2UI_Controller controller);

    // The window in `parent` at `scale`; false when none could be made.
    bool open(unsigned long parent, double scale);
    int idle(); // 0 while the UI is shown
    void setScale(double scale);
    unsigned long window() const;

    // Control sink.
    void begin(uint32_t id) override;
    void edit(uint32_t id, double normalized) override;
    void end(uint32_t id) override;
    void dirty() override;

    Plugin* plugin;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* resize = nullptr; // the host's, when it offers one
    const LV2UI_Touch* touch = nullptr;   // the host's, when it offers one
    LV2_URID scaleKey = 0, floatType = 0, doubleType = 0;
    float scaleTaken = 0; // what get_options answers
    std::unique_ptr<tli::EditorSession> session;
    tli::IdleLoop* loop = nullptr; // the session's

  private:
    void reportSize();
};

} // namespace tllv2
