// The module's exported entry points, the only symbols it exports.
#include <new>

#include "host/product.hpp"

#define TESK_EXPORT extern "C" __attribute__((visibility("default")))

// A new factory on every call; hosts release each one they get.
TESK_EXPORT mv::Factory* GetPluginFactory() {
    return new (std::nothrow) tlvst::Product();
}

// Linux hosts call these around loading and unloading; nothing needs setting up.
TESK_EXPORT bool ModuleEntry(void*) {
    return true;
}
TESK_EXPORT bool ModuleExit() {
    return true;
}

// The macOS names, kept so one module answers both conventions.
TESK_EXPORT bool bundleEntry(void*) {
    return true;
}
TESK_EXPORT bool bundleExit() {
    return true;
}
