// The module's exported entry points on Windows, the only symbols it exports.
#include <new>

#include "host/product.hpp"

#define TESK_EXPORT extern "C" __declspec(dllexport)

// A new factory on every call; hosts release each one they get.
TESK_EXPORT mv::Factory* GetPluginFactory() {
    return new (std::nothrow) tlvst::Product();
}

// Windows hosts call these after loading and before unloading. Nothing waits
// for them: every thread of ours ends with the last instance, never from the
// loader's lock.
TESK_EXPORT bool InitDll() {
    return true;
}
TESK_EXPORT bool ExitDll() {
    return true;
}
