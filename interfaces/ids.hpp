#pragma once
// The identifiers the plug-in compares against or answers with.
#include "interfaces/base.hpp"

namespace mv {

// clang-format off
inline constexpr Id rootID         = id(0x00000000, 0x00000000, 0xC0000000, 0x00000046); // FUnknown
inline constexpr Id factoryID      = id(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F); // IPluginFactory
inline constexpr Id factory2ID     = id(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB); // IPluginFactory2
inline constexpr Id baseID         = id(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625); // IPluginBase
inline constexpr Id componentID    = id(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802); // IComponent
inline constexpr Id processorID    = id(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D); // IAudioProcessor
inline constexpr Id controllerID   = id(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E); // IEditController
inline constexpr Id clockID        = id(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0); // IProcessContextRequirements
inline constexpr Id viewID         = id(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29); // IPlugView
inline constexpr Id handler2ID     = id(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC); // IComponentHandler2
inline constexpr Id frameID        = id(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3); // IPlugFrame
inline constexpr Id scaleID        = id(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F); // IPlugViewContentScaleSupport
inline constexpr Id runLoopID      = id(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389); // Linux::IRunLoop
inline constexpr Id eventHandlerID = id(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983); // Linux::IEventHandler
inline constexpr Id timerHandlerID = id(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9); // Linux::ITimerHandler

// The plug-in class.
inline constexpr Id cid            = id(0x9265704C, 0x544C4581, 0xB19A6570, 0x0189D336);
// clang-format on

} // namespace mv
