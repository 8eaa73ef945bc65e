// The gui on Linux: an X11 child window, run by the host's timers and fd
// watches.
#include <dlfcn.h>

#include "cairo/fonts.hpp"
#include "clap/gui.hpp"
#include "clap/instance.hpp"
#include "clap/run_loop.hpp"

namespace tlclap {
namespace {

// Passes the host's timer to the session's loop. gui.loop is set only after the session has
// opened, so a timer that fires earlier, or after the gui is gone, is ignored.
void onTimer(const cl::Plugin* plugin, cl::Id id) {
    Instance& self = Instance::of(plugin);
    if (self.gui && self.gui->loop) self.gui->loop->timer(id);
}

void onFd(const cl::Plugin* plugin, int fd, uint32_t) {
    Instance& self = Instance::of(plugin);
    if (self.gui && self.gui->loop) self.gui->loop->readable(fd);
}

} // namespace

const char* const kWindowApi = cl::kWindowApiX11;

// The window's connection and refresh timer run on the host's loop.
bool hostServes(const Instance& self) {
    // The unregister calls are required as well: without them a closed panel's timers and fds
    // would stay with the host.
    const cl::HostTimerSupport* timers = self.faces.timers;
    const cl::HostPosixFdSupport* fds = self.faces.fds;
    return timers && timers->register_timer && timers->unregister_timer && fds &&
           fds->register_fd && fds->unregister_fd;
}

bool openSession(Instance& self, const cl::Window& window, Gui& gui) {
    tl::useFonts(moduleFonts());
    auto loop = std::make_unique<HostLoop>(self.host, self.faces.timers, self.faces.fds);
    // The unique_ptr is moved into the session below, so the raw pointer is taken first; the
    // session owns the loop from then on.
    HostLoop* served = loop.get();
    gui.session =
        tli::EditorSession::open(window.x11, std::move(loop), gui.scale, &self.engine, &self);
    // Left null on failure, as the loop was handed over to the failed open.
    if (gui.session) gui.loop = served;
    return gui.session != nullptr;
}

std::string moduleFonts() {
    // The address of a function in this module makes dladdr name the module's own file rather than
    // the host's executable.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&moduleFonts), &info) || !info.dli_fname) return {};
    return fontsBeside(info.dli_fname);
}

const cl::PluginTimerSupport timerFace = {onTimer};
const cl::PluginPosixFdSupport fdFace = {onFd};

} // namespace tlclap
