#include "clap/params.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clap/instance.hpp"
#include "instrument/params.hpp"

namespace tlclap {
namespace {

uint32_t count(const cl::Plugin*) {
    return tli::kParamCount;
}

bool info(const cl::Plugin*, uint32_t index, cl::ParamInfo* out) {
    if (index >= uint32_t(tli::kParamCount) || !out) return false;
    const tli::Param& row = tli::paramTable[index];
    std::memset(out, 0, sizeof *out);
    out->id = row.id;
    out->flags = cl::kParamIsAutomatable;
    if (row.stepCount > 0) out->flags |= cl::kParamIsStepped;
    if (row.bypass) out->flags |= cl::kParamIsBypass;
    std::strncpy(out->name, row.title, cl::kNameSize - 1);
    out->min_value = 0;
    out->max_value = 1;
    out->default_value = row.defaultValue;
    return true;
}

bool value(const cl::Plugin* plugin, cl::Id id, double* out) {
    if (!tli::known(id) || !out) return false;
    *out = tli::cell(Instance::of(plugin).engine, id).load();
    return true;
}

bool toText(const cl::Plugin*, cl::Id id, double value, char* text, uint32_t capacity) {
    if (!tli::known(id) || !text || capacity == 0) return false;
    char printed[64] = {};
    tli::format(id, value, printed);
    const size_t n = std::min<size_t>(std::strlen(printed), capacity - 1);
    std::memcpy(text, printed, n);
    text[n] = 0;
    return true;
}

bool toValue(const cl::Plugin*, cl::Id id, const char* text, double* out) {
    if (!tli::known(id) || !text || !out) return false;
    return tli::parse(id, text, *out);
}

void flush(const cl::Plugin* plugin, const cl::InputEvents* in, const cl::OutputEvents* out) {
    Instance& self = Instance::of(plugin);
    if (in && in->size && in->get) {
        const uint32_t n = in->size(in);
        for (uint32_t i = 0; i < n; ++i)
            applyParam(self.engine, in->get(in, i));
    }
    sendEdits(self, out);
}

} // namespace

const cl::PluginParams paramsFace = {count, info, value, toText, toValue, flush};

bool applyParam(tl::Engine& engine, const cl::EventHeader* event) {
    if (!event || event->space_id != cl::kCoreEventSpace || event->type != cl::kParamValue ||
        event->size < sizeof(cl::ParamValueEvent))
        return false;
    const auto* e = reinterpret_cast<const cl::ParamValueEvent*>(event);
    if (!tli::known(e->param_id) || !std::isfinite(e->value)) return false;
    tli::cell(engine, e->param_id).exchange(tli::settle(e->param_id, e->value));
    return true;
}

void sendEdits(Instance& self, const cl::OutputEvents* out) {
    if (!out || !out->try_push) return;
    Edit edit;
    while (self.outbox.peek(edit)) {
        bool sent;
        if (edit.type == cl::kParamValue) {
            cl::ParamValueEvent e{};
            e.header = {sizeof e, 0, cl::kCoreEventSpace, cl::kParamValue, 0};
            e.param_id = edit.id;
            e.note_id = -1;
            e.port_index = -1;
            e.channel = -1;
            e.key = -1;
            e.value = edit.value;
            sent = out->try_push(out, &e.header);
        } else {
            cl::ParamGestureEvent e{};
            e.header = {sizeof e, 0, cl::kCoreEventSpace, edit.type, 0};
            e.param_id = edit.id;
            sent = out->try_push(out, &e.header);
        }
        if (!sent) return; // the rest waits for the next flush
        self.outbox.pop();
    }
}

// Control sink.

namespace {
void post(Instance& self, uint16_t type, uint32_t id, double value) {
    self.outbox.push({type, id, value});
    if (self.faces.params && self.faces.params->request_flush)
        self.faces.params->request_flush(self.host);
}
} // namespace

void Instance::begin(uint32_t id) {
    post(*this, cl::kParamGestureBegin, id, 0);
}

void Instance::edit(uint32_t id, double value) {
    post(*this, cl::kParamValue, id, value);
}

void Instance::end(uint32_t id) {
    post(*this, cl::kParamGestureEnd, id, 0);
}

void Instance::dirty() {
    if (faces.state && faces.state->mark_dirty) faces.state->mark_dirty(host);
}

} // namespace tlclap
