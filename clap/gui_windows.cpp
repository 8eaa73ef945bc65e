// The gui on Windows: a Win32 child window, run by its own window messages
// on the host's message loop; the host's timers are not needed.
#include "clap/gui.hpp"
#include "clap/instance.hpp"
#include "d2d/fonts.hpp"

namespace tlclap {

const char* const kWindowApi = cl::kWindowApiWin32;

bool hostServes(const Instance&) {
    return true;
}

bool openSession(Instance& self, const cl::Window& window, Gui& gui) {
    tl::useFonts(moduleFonts());
    gui.session = tli::EditorSession::open(reinterpret_cast<uintptr_t>(window.win32), nullptr,
                                           gui.scale, &self.engine, &self);
    return gui.session != nullptr;
}

} // namespace tlclap
