// The module's exported entry points, the only symbols it exports.
#include "lv2/entry.hpp"

#define TESK_EXPORT extern "C" __attribute__((visibility("default")))

TESK_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &tllv2::descriptor : nullptr;
}

TESK_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &tllv2::uiDescriptor : nullptr;
}
