// The factory bank as one program list of the root unit, its program data,
// and the program-change parameter that loads a program.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/bank.hpp"
#include "host/programs.hpp"
#include "host/stream.hpp"
#include "host/text.hpp"
#include "host/unit.hpp"
#include "instrument/names.hpp"
#include "instrument/preset_files.hpp"
#include "instrument/state.hpp"

namespace tlvst {
namespace {

int32_t programCount() {
    return int32_t(tl::bank().size());
}

const tl::Preset* programAt(int32_t list, int32_t index) {
    if (list != kFactoryList || index < 0 || index >= programCount()) return nullptr;
    return &tl::bank()[size_t(index)];
}

} // namespace

int32_t Unit::unitCount() {
    return 1;
}

mv::Result Unit::unit(int32_t index, mv::UnitRecord* info) {
    if (index != 0 || !info) return mv::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    info->id = mv::kRootUnitId;
    info->parentUnitId = mv::kNoParentUnitId;
    widen(tli::name, info->name);
    info->programListId = kFactoryList;
    return mv::kResultOk;
}

int32_t Unit::programListCount() {
    return 1;
}

mv::Result Unit::programList(int32_t index, mv::ProgramList* info) {
    if (index != 0 || !info) return mv::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    info->id = kFactoryList;
    widen("Factory", info->name);
    info->programCount = programCount();
    return mv::kResultOk;
}

mv::Result Unit::programName(int32_t list, int32_t index, char16_t* name) {
    const tl::Preset* p = programAt(list, index);
    if (!p || !name) return mv::kInvalidArgument;
    widen(p->name, name);
    return mv::kResultOk;
}

mv::Result Unit::programInfo(int32_t, int32_t, const char*, char16_t*) {
    return mv::kResultFalse;
}

mv::Result Unit::hasPitchNames(int32_t, int32_t) {
    return mv::kResultFalse;
}

mv::Result Unit::pitchName(int32_t, int32_t, int16_t, char16_t*) {
    return mv::kResultFalse;
}

int32_t Unit::selectedUnit() {
    return mv::kRootUnitId;
}

mv::Result Unit::selectUnit(int32_t id) {
    return id == mv::kRootUnitId ? mv::kResultOk : mv::kInvalidArgument;
}

mv::Result Unit::unitByBus(int32_t, int32_t, int32_t, int32_t, int32_t* unit) {
    if (!unit) return mv::kInvalidArgument;
    *unit = mv::kRootUnitId;
    return mv::kResultOk;
}

mv::Result Unit::unitProgramData(int32_t, int32_t, mv::Stream*) {
    return mv::kNotImplemented;
}

mv::Result Unit::programDataSupported(int32_t list) {
    return list == kFactoryList ? mv::kResultTrue : mv::kResultFalse;
}

mv::Result Unit::programData(int32_t list, int32_t index, mv::Stream* data) {
    const tl::Preset* p = programAt(list, index);
    if (!p || !data) return mv::kInvalidArgument;
    try {
        const std::vector<uint8_t> bytes = tli::presetStream(p->patch, p->mix, p->level);
        return writerOf(data)(bytes.data(), bytes.size()) ? mv::kResultOk : mv::kResultFalse;
    } catch (...) {
        return mv::kInternalError;
    }
}

mv::Result Unit::setProgramData(int32_t, int32_t, mv::Stream*) {
    return mv::kResultFalse; // the factory programs stay as they are
}

void Unit::describeProgram(mv::Param* info) const {
    std::memset(info, 0, sizeof *info);
    info->id = kProgramParam;
    widen("Program", info->title);
    widen("Program", info->shortTitle);
    info->stepCount = programCount() - 1;
    info->defaultNormalizedValue = 0;
    info->unitId = mv::kRootUnitId;
    info->flags = mv::kIsProgramChange | mv::kIsList;
}

mv::Result Unit::chooseProgram(double normalized) {
    if (!std::isfinite(normalized)) return mv::kInvalidArgument;
    const double v = std::clamp(normalized, 0.0, 1.0);
    const int32_t index = int32_t(std::lround(v * (programCount() - 1)));
    const double shown = double(index) / (programCount() - 1);
    // The host sets the value it last saw as well; only a new one loads.
    if (shown == program) return mv::kResultOk;
    const tl::Preset& p = tl::bank()[size_t(index)];
    try {
        const std::vector<uint8_t> bytes = tli::presetStream(p.patch, p.mix, p.level);
        if (tli::restore(engine, bytes.data(), bytes.size(), tl::RestoreRender::OnWorker) !=
            tli::Outcome::done)
            return mv::kResultFalse;
    } catch (...) {
        return mv::kInternalError;
    }
    program = shown;
    // No restartComponent from here: the host is inside its own parameter call,
    // and hosts that take a lock for it hang when called back; a host that
    // changes the program reads the parameters again.
    dirty();
    return mv::kResultOk;
}

} // namespace tlvst
