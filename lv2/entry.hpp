#pragma once
// The descriptors the module's entry points hand out.
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

namespace tllv2 {

extern const LV2_Descriptor descriptor;
extern const LV2UI_Descriptor uiDescriptor;

} // namespace tllv2
