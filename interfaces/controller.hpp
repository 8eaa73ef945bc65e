#pragma once
// The edit controller, its parameter record and the host's component handler.
#include "interfaces/component.hpp"

namespace mv {

class View;

constexpr int32_t kCanAutomate = 1 << 0;
constexpr int32_t kIsBypass = 1 << 16;
constexpr int32_t kRootUnitId = 0;

// ParameterInfo
struct Param {
    uint32_t id;
    Text title;
    Text shortTitle;
    Text units;
    int32_t stepCount;
    double defaultNormalizedValue;
    int32_t unitId;
    int32_t flags;
};

static_assert(offsetof(Param, shortTitle) == 260 && offsetof(Param, stepCount) == 772 &&
              offsetof(Param, defaultNormalizedValue) == 776 && offsetof(Param, flags) == 788 &&
              sizeof(Param) == 792);

// IComponentHandler, implemented by the host.
class Handler : public Object {
  public:
    virtual Result beginEdit(uint32_t id) = 0;
    virtual Result performEdit(uint32_t id, double normalized) = 0;
    virtual Result endEdit(uint32_t id) = 0;
    virtual Result restartComponent(int32_t flags) = 0;
};

// IComponentHandler2, which the host may offer beside its handler.
class Handler2 : public Object {
  public:
    virtual Result setDirty(Bool8 state) = 0;
    virtual Result requestOpenEditor(const char* name) = 0;
    virtual Result startGroupEdit() = 0;
    virtual Result finishGroupEdit() = 0;
};

// IEditController
class Controller : public Base {
  public:
    virtual Result componentData(Stream* stream) = 0;        // setComponentState
    virtual Result readUI(Stream* stream) = 0;               // setState
    virtual Result writeUI(Stream* stream) = 0;              // getState
    virtual int32_t paramCount() = 0;                        // getParameterCount
    virtual Result describe(int32_t index, Param* info) = 0; // getParameterInfo
    virtual Result format(uint32_t id, double normalized,
                          char16_t* text) = 0; // getParamStringByValue
    virtual Result parse(uint32_t id, const char16_t* text,
                         double* normalized) = 0;              // getParamValueByString
    virtual double plain(uint32_t id, double normalized) = 0;  // normalizedParamToPlain
    virtual double normalized(uint32_t id, double plain) = 0;  // plainParamToNormalized
    virtual double value(uint32_t id) = 0;                     // getParamNormalized
    virtual Result assign(uint32_t id, double normalized) = 0; // setParamNormalized
    virtual Result handler(Handler* handler) = 0;              // setComponentHandler
    virtual View* view(const char* name) = 0;                  // createView
};

} // namespace mv
