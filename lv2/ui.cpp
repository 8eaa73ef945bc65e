// The plug-in's UI descriptor: ui:X11UI in ui:parent, ui:idleInterface,
// ui:resize, ui:touch, ui:scaleFactor, the engine through instance-access.
#include "lv2/ui.hpp"

#include <cmath>
#include <cstring>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2_util.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>

#include "instrument/params.hpp"
#include "lv2/entry.hpp"

namespace tllv2 {

Ui::Ui(Plugin* plugin, LV2UI_Write_Function write, LV2UI_Controller controller)
    : plugin(plugin), write(write), controller(controller) {}

bool Ui::open(unsigned long parent, double scale) {
    auto idle = std::make_unique<tli::IdleLoop>();
    tli::IdleLoop* served = idle.get();
    session = tli::EditorSession::open(parent, std::move(idle), scale, &plugin->engine, this);
    if (!session) return false;
    loop = served;
    reportSize();
    return true;
}

unsigned long Ui::window() const {
    return session ? session->window().handle() : 0;
}

int Ui::idle() {
    if (!session) return 1;
    loop->serve();
    return 0;
}

void Ui::setScale(double scale) {
    const double taken = tli::panelScale(scale);
    if (!session || taken == 0 || taken == session->scale()) return;
    session->setScale(taken);
    reportSize();
}

void Ui::reportSize() {
    if (resize && resize->ui_resize)
        resize->ui_resize(resize->handle, session->width(), session->height());
}

void Ui::begin(uint32_t id) {
    if (touch && touch->touch && tli::known(id)) touch->touch(touch->handle, portOf(id), true);
}

void Ui::edit(uint32_t id, double normalized) {
    if (!write || !tli::known(id)) return;
    const float value = portValue(id, normalized);
    write(controller, portOf(id), sizeof value, 0, &value);
}

void Ui::end(uint32_t id) {
    if (touch && touch->touch && tli::known(id)) touch->touch(touch->handle, portOf(id), false);
}

void Ui::dirty() {
    plugin->changed.raise(); // the next run tells the host
}

namespace {

Ui* self(LV2UI_Handle handle) {
    return static_cast<Ui*>(handle);
}

double scaleOf(const LV2_Options_Option* options, const Ui& ui) {
    for (const LV2_Options_Option* o = options; o && o->key; ++o) {
        if (o->key != ui.scaleKey || !o->value) continue;
        double scale = 0;
        if (o->type == ui.floatType && o->size == sizeof(float))
            scale = *static_cast<const float*>(o->value);
        else if (o->type == ui.doubleType && o->size == sizeof(double))
            scale = *static_cast<const double*>(o->value);
        if (tli::usableScale(scale)) return scale;
    }
    return 0;
}

// Whether the host offers `uri`, whose data may be null.
bool offered(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return true;
    return false;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginURI, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (!pluginURI || std::strcmp(pluginURI, kPluginURI) != 0 || !widget) return nullptr;
    void* parent = nullptr;
    void* instance = nullptr;
    const LV2UI_Resize* resize = nullptr;
    const LV2UI_Touch* touch = nullptr;
    const LV2_Options_Option* options = nullptr;
    LV2_URID_Map* map = nullptr;
    const char* missing = lv2_features_query(
        features, LV2_UI__parent, &parent, true, LV2_INSTANCE_ACCESS_URI, &instance, true,
        LV2_UI__resize, &resize, false, LV2_UI__touch, &touch, false, LV2_OPTIONS__options,
        &options, false, LV2_URID__map, &map, false, nullptr);
    if (missing || !parent || !instance || !offered(features, LV2_UI__idleInterface))
        return nullptr;
    try {
        auto ui = std::make_unique<Ui>(static_cast<Plugin*>(instance), write, controller);
        ui->resize = resize;
        ui->touch = touch;
        double scale = 1;
        if (map) {
            ui->scaleKey = map->map(map->handle, LV2_UI__scaleFactor);
            ui->floatType = map->map(map->handle, LV2_ATOM__Float);
            ui->doubleType = map->map(map->handle, LV2_ATOM__Double);
            if (const double given = scaleOf(options, *ui); given > 0) scale = given;
        }
        if (!ui->open(reinterpret_cast<uintptr_t>(parent), scale)) return nullptr;
        *widget = reinterpret_cast<LV2UI_Widget>(uintptr_t(ui->window()));
        return ui.release();
    } catch (...) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) {
    delete self(handle); // the session closes the window, then its loop
}

// The panel reads the parameters from the engine itself.
void portEvent(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

int idle(LV2UI_Handle handle) {
    try {
        return self(handle)->idle();
    } catch (...) {
        return 1;
    }
}

// The scale factor answers with the scale the panel took.
uint32_t getOptions(LV2_Handle handle, LV2_Options_Option* options) {
    Ui* ui = static_cast<Ui*>(handle);
    uint32_t status = LV2_OPTIONS_SUCCESS;
    for (LV2_Options_Option* o = options; o && o->key; ++o) {
        if (o->key != ui->scaleKey || !ui->session) {
            status |= LV2_OPTIONS_ERR_BAD_KEY;
            continue;
        }
        ui->scaleTaken = float(ui->session->scale());
        o->type = ui->floatType;
        o->size = sizeof(float);
        o->value = &ui->scaleTaken;
    }
    return status;
}

uint32_t setOptions(LV2_Handle handle, const LV2_Options_Option* options) {
    Ui* ui = static_cast<Ui*>(handle);
    if (const double scale = scaleOf(options, *ui); scale > 0) ui->setScale(scale);
    return LV2_OPTIONS_SUCCESS;
}

const LV2UI_Idle_Interface idleInterface = {idle};
const LV2_Options_Interface optionsInterface = {getOptions, setOptions};

const void* extensionData(const char* uri) {
    if (!uri) return nullptr;
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
    if (std::strcmp(uri, LV2_OPTIONS__interface) == 0) return &optionsInterface;
    return nullptr;
}

} // namespace

const LV2UI_Descriptor uiDescriptor = {kUiURI, instantiate, cleanup, portEvent, extensionData};

} // namespace tllv2
