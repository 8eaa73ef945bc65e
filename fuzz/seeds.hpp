#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Inputs every run of a fuzz target starts from; each target defines it.
std::vector<std::string> fuzzSeeds();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
