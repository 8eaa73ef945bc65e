// The module's only export.
#include "clap/product.hpp"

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

extern "C" __attribute__((visibility("default"))) const cl::Entry clap_entry = {
    cl::kVersion, tlclap::initModule, tlclap::deinitModule, tlclap::factoryOf};
