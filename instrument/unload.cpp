// Built into every plug-in module (not into the static core), since it must
// run when the module itself is unloaded.
// Defined in the copy of the C++ runtime linked into the module.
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
