// The module's exported entry points, the only symbols it exports.
#include "lv2/entry.hpp"

#define TESK_EXPORT extern "C" __attribute__((visibility("default")))

// Defined in the copy of the C++ runtime linked into this module.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {
// That copy keeps an emergency exception pool until process exit, which a host
// that unloads the module would otherwise lose on every unload.
__attribute__((destructor)) void releaseRuntime() {
    __gnu_cxx::__freeres();
}
} // namespace

TESK_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &tllv2::descriptor : nullptr;
}

TESK_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &tllv2::uiDescriptor : nullptr;
}
