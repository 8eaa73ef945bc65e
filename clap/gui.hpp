#pragma once
// The gui extension: the panel embedded in the host's X11 window, 940 x 672
// points at the host's scale, run by the host's timers and fd watches.
// Main thread only. None on Windows yet: hosts show their own controls.
#include <memory>
#include <string>

#include "clap/abi/extensions.hpp"
#ifndef _WIN32
#include "clap/run_loop.hpp"
#include "instrument/session.hpp"
#endif

namespace tlclap {

#ifdef _WIN32
struct Gui {};
#else
struct Gui {
    double scale = 1;
    std::unique_ptr<tli::EditorSession> session; // once parented
    HostLoop* loop = nullptr;                    // the session's
};

extern const cl::PluginGui guiFace;
extern const cl::PluginTimerSupport timerFace;
extern const cl::PluginPosixFdSupport fdFace;
#endif

// The resource folder with the fonts beside the module at `modulePath`, and
// beside this module (found from its own path); empty when there is none.
std::string fontsBeside(const std::string& modulePath);
std::string moduleFonts();

} // namespace tlclap
