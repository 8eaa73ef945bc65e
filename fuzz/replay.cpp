// Without libFuzzer: runs the seeds, then any files named on the command line.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "seeds.hpp"

int main(int argc, char** argv) {
    int runs = 0;
    for (const auto& seed : fuzzSeeds()) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
        ++runs;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++runs;
    }
    std::printf("%d inputs ran\n", runs);
    return 0;
}
