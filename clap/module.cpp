// The module's only export.
#include "clap/product.hpp"

extern "C" __attribute__((visibility("default"))) const cl::Entry clap_entry = {
    cl::kVersion, tlclap::initModule, tlclap::deinitModule, tlclap::factoryOf};
