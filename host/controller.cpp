// The edit controller face and the panel's control sink.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

#include "host/editor.hpp"
#include "host/params.hpp"
#include "host/text.hpp"
#include "host/unit.hpp"
#include "interfaces/ids.hpp"

namespace tlvst {
namespace {

constexpr double kFloorDb = -120;

double unit01(double normalized) {
    return std::isfinite(normalized) ? std::clamp(normalized, 0.0, 1.0) : 0.0;
}

double decibels(double x) {
    return x > 0 ? std::max(40 * std::log10(x), kFloorDb) : kFloorDb;
}

double fromPlain(uint32_t id, double plain) {
    double x;
    if (id == kMix)
        x = plain * 0.01;
    else if (id == kLevel)
        x = plain <= kFloorDb ? 0.0 : std::pow(10.0, std::min(plain, 0.0) / 40);
    else
        return plain >= 0.5 ? 1.0 : 0.0;
    return unit01(x);
}

// Hosts often run under the user's locale, where printf and strtod would use a
// decimal comma; parameter texts always use the point.
locale_t plainLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// A leading decimal number as strtod reads it in the C locale.
bool leadingNumber(const char* text, double& number) {
    const locale_t c = plainLocale();
    if (!c) return false;
    char* end = nullptr;
    number = strtod_l(text, &end, c);
    return end != text;
}

} // namespace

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
    const ParamRow& row = params[index];
    std::memset(info, 0, sizeof *info);
    info->id = row.id;
    widen(row.title, info->title);
    widen(row.title, info->shortTitle);
    widen(row.units, info->units);
    info->stepCount = row.stepCount;
    info->defaultNormalizedValue = row.defaultValue;
    info->unitId = mv::kRootUnitId;
    info->flags = row.flags;
    return mv::kResultOk;
}

mv::Result Unit::format(uint32_t id, double normalized, char16_t* text) {
    if (!known(id) || !text) return mv::kInvalidArgument;
    char printed[64] = {};
    if (id == kHostPlay || id == kBypass) {
        std::strcpy(printed, normalized >= 0.5 ? "On" : "Off");
    } else {
        // to_chars with a precision prints as "%.1f" / "%.2f" do in the C locale.
        const double x = unit01(normalized);
        const auto done =
            id == kMix
                ? std::to_chars(printed, printed + 63, x * 100, std::chars_format::fixed, 1)
                : std::to_chars(printed, printed + 63, decibels(x), std::chars_format::fixed, 2);
        *done.ptr = 0;
    }
    widen(printed, text);
    return mv::kResultOk;
}

mv::Result Unit::parse(uint32_t id, const char16_t* text, double* normalized) {
    if (!text || !known(id) || !normalized) return mv::kInvalidArgument;
    char narrowed[kTextUnits] = {};
    narrow(text, narrowed);
    if (std::strcmp(narrowed, "On") == 0) {
        *normalized = 1.0;
        return mv::kResultOk;
    }
    if (std::strcmp(narrowed, "Off") == 0) {
        *normalized = 0.0;
        return mv::kResultOk;
    }
    double number = 0;
    if (!leadingNumber(narrowed, number) || !std::isfinite(number)) return mv::kResultFalse;
    *normalized = fromPlain(id, number);
    return mv::kResultOk;
}

double Unit::plain(uint32_t id, double normalized) {
    const double x = unit01(normalized);
    if (id == kMix) return x * 100;
    if (id == kLevel) return decibels(x);
    return x >= 0.5 ? 1.0 : 0.0;
}

double Unit::normalized(uint32_t id, double plain) {
    return fromPlain(id, plain);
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
