// The module's only export.
#include "clap/product.hpp"

#ifdef _WIN32
#define TESK_EXPORT extern "C" __declspec(dllexport)
#else
#define TESK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Hosts look this symbol up by name, so it must stay clap_entry; extern "C" keeps it unmangled and
// gives the const object external linkage.
TESK_EXPORT const cl::Entry clap_entry = {cl::kVersion, tlclap::initModule, tlclap::deinitModule,
                                          tlclap::factoryOf};
