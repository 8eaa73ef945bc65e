// The edit controller face and the panel's control sink.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/bank.hpp"
#include "host/editor.hpp"
#include "host/params.hpp"
#include "host/programs.hpp"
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
    return 5; // the four host parameters, then "Program"
}

mv::Result Unit::describe(int32_t index, mv::Param* info) {
    if (uint32_t(index) > 4 || !info) return mv::kInvalidArgument;
    if (index == 4) {
        describeProgram(info);
        return mv::kResultOk;
    }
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
    if (id == kProgramParam && text && std::isfinite(normalized))
        return programName(kFactoryList,
                           int32_t(std::lround(std::clamp(normalized, 0.0, 1.0) *
                                               double(tl::bank().size() - 1))),
                           text);
    if (!known(id) || !text) return mv::kInvalidArgument;
    char printed[64] = {};
    tli::format(id, normalized, printed);
    widen(printed, text);
    return mv::kResultOk;
}

mv::Result Unit::parse(uint32_t id, const char16_t* text, double* normalized) {
    if (!text || !(known(id) || id == kProgramParam) || !normalized) return mv::kInvalidArgument;
    char narrowed[kTextUnits] = {};
    narrow(text, narrowed);
    if (id == kProgramParam) {
        const tl::Preset* p = tl::findPreset(narrowed);
        if (!p) return mv::kResultFalse;
        *normalized = double(p - tl::bank().data()) / double(tl::bank().size() - 1);
        return mv::kResultOk;
    }
    return tli::parse(id, narrowed, *normalized) ? mv::kResultOk : mv::kResultFalse;
}

double Unit::plain(uint32_t id, double normalized) {
    return tli::plain(id, normalized);
}

double Unit::normalized(uint32_t id, double plain) {
    return tli::normalized(id, plain);
}

double Unit::value(uint32_t id) {
    if (id == kProgramParam) return program;
    return known(id) ? cell(engine, id).load() : 0.0;
}

mv::Result Unit::assign(uint32_t id, double normalized) {
    if (id == kProgramParam) return chooseProgram(normalized);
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
    return new (std::nothrow) Editor(this);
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
