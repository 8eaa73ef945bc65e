// The edit controller face and the panel's control sink.
#include <cmath>
#include <cstring>
#include <new>

#ifndef _WIN32
#include "host/editor.hpp"
#endif
#include "host/params.hpp"
#include "host/text.hpp"
#include "host/unit.hpp"
#include "interfaces/ids.hpp"

namespace tlvst {

// Component and controller are one object: there is no state to hand over.
mv::Result Unit::componentData(mv::Stream*) {
    return mv::kResultOk;
}

mv::Result Unit::readUI(mv::Stream*) {
    return mv::kNotImplemented;
}

mv::Result Unit::writeUI(mv::Stream*) {
    return mv::kNotImplemented;
}

int32_t Unit::paramCount() {
    return 4;
}

mv::Result Unit::describe(int32_t index, mv::Param* info) {
    if (uint32_t(index) > 3 || !info) return mv::kInvalidArgument;
    const tli::Param& row = tli::paramTable[index];
    std::memset(info, 0, sizeof *info);
    info->id = row.id;
    widen(row.title, info->title);
    widen(row.title, info->shortTitle);
    widen(row.units, info->units);
    info->stepCount = row.stepCount;
    info->defaultNormalizedValue = row.defaultValue;
    info->unitId = mv::kRootUnitId;
    info->flags = flagsOf(row);
    return mv::kResultOk;
}

mv::Result Unit::format(uint32_t id, double normalized, char16_t* text) {
    if (!known(id) || !text) return mv::kInvalidArgument;
    char printed[64] = {};
    tli::format(id, normalized, printed);
    widen(printed, text);
    return mv::kResultOk;
}

mv::Result Unit::parse(uint32_t id, const char16_t* text, double* normalized) {
    if (!text || !known(id) || !normalized) return mv::kInvalidArgument;
    char narrowed[kTextUnits] = {};
    narrow(text, narrowed);
    return tli::parse(id, narrowed, *normalized) ? mv::kResultOk : mv::kResultFalse;
}

double Unit::plain(uint32_t id, double normalized) {
    return tli::plain(id, normalized);
}

double Unit::normalized(uint32_t id, double plain) {
    return tli::normalized(id, plain);
}

double Unit::value(uint32_t id) {
    return known(id) ? cell(engine, id).load() : 0.0;
}

mv::Result Unit::assign(uint32_t id, double normalized) {
    if (!known(id) || !std::isfinite(normalized)) return mv::kInvalidArgument;
    cell(engine, id).exchange(settle(id, normalized));
    return mv::kResultOk;
}

mv::Result Unit::handler(mv::Handler* handler) {
    if (handler) handler->retainRef();
    mv::Handler* old = componentHandler;
    componentHandler = handler;
    if (old) old->dropRef();
    return mv::kResultOk;
}

mv::View* Unit::view(const char* name) {
    if (!name || std::strcmp(name, "editor") != 0) return nullptr;
#ifdef _WIN32
    return nullptr; // no editor on Windows yet: hosts show their own controls
#else
    return new (std::nothrow) Editor(this);
#endif
}

// Control sink.

void Unit::begin(uint32_t id) {
    if (componentHandler) componentHandler->beginEdit(id);
}

void Unit::edit(uint32_t id, double normalized) {
    if (componentHandler) componentHandler->performEdit(id, normalized);
}

void Unit::end(uint32_t id) {
    if (componentHandler) componentHandler->endEdit(id);
}

void Unit::dirty() {
    if (!componentHandler) return;
    void* found = nullptr;
    if (componentHandler->query(mv::handler2ID, &found) != mv::kResultOk || !found) return;
    auto* handler2 = static_cast<mv::Handler2*>(found);
    handler2->setDirty(1);
    handler2->dropRef();
}

} // namespace tlvst
