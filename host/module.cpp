// The module's exported entry points, the only symbols it exports.
#include <new>

#include "cairo/fonts.hpp"
#include "host/product.hpp"

#define TESK_EXPORT extern "C" __attribute__((visibility("default")))

// A new factory on every call; hosts release each one they get.
TESK_EXPORT mv::Factory* GetPluginFactory() {
    return new (std::nothrow) tlvst::Product();
}

// Linux hosts call these around loading and unloading. The panel's text is
// made ready meanwhile, for the first editor.
TESK_EXPORT bool ModuleEntry(void*) {
    tl::warmText();
    return true;
}
TESK_EXPORT bool ModuleExit() {
    tl::warmedText();
    return true;
}

// The macOS names, kept so one module answers both conventions.
TESK_EXPORT bool bundleEntry(void*) {
    return true;
}
TESK_EXPORT bool bundleExit() {
    return true;
}
