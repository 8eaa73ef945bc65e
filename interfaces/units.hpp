#pragma once
// The unit structure with one program list (IUnitInfo) and the program data
// (IProgramListData), with their records.
#include "interfaces/controller.hpp"

namespace mv {

// clang-format off
inline constexpr Id unitInfoID        = id(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1); // IUnitInfo
inline constexpr Id programListDataID = id(0x8683B01F, 0x7B354F70, 0xA2651DEC, 0x353AF4FF); // IProgramListData
// clang-format on

constexpr int32_t kIsList = 1 << 3;
constexpr int32_t kIsProgramChange = 1 << 15;
constexpr int32_t kNoParentUnitId = -1;
constexpr int32_t kParamValuesChanged = 1 << 2; // a restartComponent flag

// UnitInfo
struct UnitRecord {
    int32_t id;
    int32_t parentUnitId;
    Text name;
    int32_t programListId;
};

// ProgramListInfo
struct ProgramList {
    int32_t id;
    Text name;
    int32_t programCount;
};

static_assert(sizeof(UnitRecord) == 268 && offsetof(UnitRecord, programListId) == 264);
static_assert(sizeof(ProgramList) == 264 && offsetof(ProgramList, programCount) == 260);

// IUnitInfo, on the controller.
class Units : public Object {
  public:
    virtual int32_t unitCount() = 0;                                        // getUnitCount
    virtual Result unit(int32_t index, UnitRecord* info) = 0;               // getUnitInfo
    virtual int32_t programListCount() = 0;                                 // getProgramListCount
    virtual Result programList(int32_t index, ProgramList* info) = 0;       // getProgramListInfo
    virtual Result programName(int32_t list, int32_t index, char16_t* name) = 0; // getProgramName
    virtual Result programInfo(int32_t list, int32_t index, const char* attribute,
                               char16_t* value) = 0;                        // getProgramInfo
    virtual Result hasPitchNames(int32_t list, int32_t index) = 0;          // hasProgramPitchNames
    virtual Result pitchName(int32_t list, int32_t index, int16_t pitch,
                             char16_t* name) = 0;                           // getProgramPitchName
    virtual int32_t selectedUnit() = 0;                                     // getSelectedUnit
    virtual Result selectUnit(int32_t id) = 0;                              // selectUnit
    virtual Result unitByBus(int32_t mediaType, int32_t direction, int32_t bus, int32_t channel,
                             int32_t* unit) = 0;                            // getUnitByBus
    virtual Result unitProgramData(int32_t listOrUnit, int32_t index,
                                   Stream* data) = 0;                       // setUnitProgramData
};

// IProgramListData, on the component.
class ProgramData : public Object {
  public:
    virtual Result programDataSupported(int32_t list) = 0;                     // programDataSupported
    virtual Result programData(int32_t list, int32_t index, Stream* data) = 0; // getProgramData
    virtual Result setProgramData(int32_t list, int32_t index, Stream* data) = 0; // setProgramData
};

} // namespace mv
