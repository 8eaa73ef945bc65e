#pragma once
// The gui extension: the panel embedded in the host's window (X11 on Linux,
// Win32 on Windows), 940 x 672 points at the host's scale. On Linux the
// host's timers and fd watches run it; on Windows its own window messages.
// Main thread only.
#include <memory>
#include <string>

#include "clap/abi/extensions.hpp"
#include "instrument/session.hpp"

namespace tlclap {

class HostLoop;
class Instance;

struct Gui {
    double scale = 1;
    std::unique_ptr<tli::EditorSession> session; // once parented
    HostLoop* loop = nullptr;                    // the session's, where the platform has one
};

extern const cl::PluginGui guiFace;
#ifndef _WIN32
extern const cl::PluginTimerSupport timerFace;
extern const cl::PluginPosixFdSupport fdFace;
#endif

// The platform's part (gui_linux.cpp, gui_windows.cpp): the one window API
// offered (embedded), whether the host gives what the platform's window
// needs, and the session in the host's `window` with the module's fonts.
extern const char* const kWindowApi;
bool hostServes(const Instance& self);
bool openSession(Instance& self, const cl::Window& window, Gui& gui);

// The resource folder with the fonts beside the module at `modulePath`, and
// beside this module (found from its own path); empty when there is none.
std::string fontsBeside(const std::string& modulePath);
std::string moduleFonts();

} // namespace tlclap
