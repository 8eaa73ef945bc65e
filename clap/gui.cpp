// The gui extension's calls that every platform shares.
#include "clap/gui.hpp"

#include <cstring>
#include <new>

#include "clap/instance.hpp"

namespace tlclap {
namespace {

uint32_t width(const Gui& gui) {
    return uint32_t(tli::panelWidth(gui.scale));
}

uint32_t height(const Gui& gui) {
    return uint32_t(tli::panelHeight(gui.scale));
}

bool supported(const char* api, bool floating) {
    return api && std::strcmp(api, kWindowApi) == 0 && !floating;
}

bool isSupported(const cl::Plugin*, const char* api, bool floating) {
    return supported(api, floating);
}

bool preferred(const cl::Plugin*, const char** api, bool* floating) {
    if (api) *api = kWindowApi;
    if (floating) *floating = false;
    return true;
}

bool create(const cl::Plugin* plugin, const char* api, bool floating) {
    Instance& self = Instance::of(plugin);
    if (!supported(api, floating) || self.gui || !self.mainThread() || !hostServes(self))
        return false;
    self.gui.reset(new (std::nothrow) Gui());
    return self.gui != nullptr;
}

void destroy(const cl::Plugin* plugin) {
    Instance::of(plugin).gui.reset();
}

// The scale taken is clamped; get_size answers with it.
bool setScale(const cl::Plugin* plugin, double wanted) {
    Instance& self = Instance::of(plugin);
    const double scale = tli::panelScale(wanted);
    if (!self.gui || scale == 0) return false;
    Gui& gui = *self.gui;
    if (scale == gui.scale) return true;
    gui.scale = scale;
    if (gui.session) {
        gui.session->setScale(scale);
        if (self.faces.gui && self.faces.gui->request_resize)
            self.faces.gui->request_resize(self.host, width(gui), height(gui));
    }
    return true;
}

bool size(const cl::Plugin* plugin, uint32_t* width, uint32_t* height) {
    Instance& self = Instance::of(plugin);
    if (!self.gui || !width || !height) return false;
    *width = tlclap::width(*self.gui);
    *height = tlclap::height(*self.gui);
    return true;
}

bool canResize(const cl::Plugin*) {
    return false;
}

bool resizeHints(const cl::Plugin*, cl::GuiResizeHints*) {
    return false;
}

bool adjustSize(const cl::Plugin* plugin, uint32_t* width, uint32_t* height) {
    return size(plugin, width, height);
}

bool setSize(const cl::Plugin* plugin, uint32_t width, uint32_t height) {
    Instance& self = Instance::of(plugin);
    return self.gui && width == tlclap::width(*self.gui) && height == tlclap::height(*self.gui);
}

bool setParent(const cl::Plugin* plugin, const cl::Window* window) {
    Instance& self = Instance::of(plugin);
    if (!self.gui || self.gui->session || !window || !window->api ||
        std::strcmp(window->api, kWindowApi) != 0 || !window->ptr || !self.mainThread())
        return false;
    Gui& gui = *self.gui;
    try {
        if (openSession(self, *window, gui)) {
            // A new display's DPI: as the host's set_scale would be.
            gui.session->window().onScaleAsked([plugin](double asked) { setScale(plugin, asked); });
            return true;
        }
    } catch (...) {
    }
    gui.session.reset();
    gui.loop = nullptr;
    return false;
}

bool setTransient(const cl::Plugin*, const cl::Window*) {
    return false; // embedded only
}

void suggestTitle(const cl::Plugin*, const char*) {}

// The child window shows with its parent.
bool show(const cl::Plugin* plugin) {
    return Instance::of(plugin).gui != nullptr;
}

bool hide(const cl::Plugin* plugin) {
    return Instance::of(plugin).gui != nullptr;
}

} // namespace

const cl::PluginGui guiFace = {isSupported, preferred,    create,       destroy,    setScale,
                               size,        canResize,    resizeHints,  adjustSize, setSize,
                               setParent,   setTransient, suggestTitle, show,       hide};

} // namespace tlclap
