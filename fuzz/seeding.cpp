// Writes the target's seeds into an empty corpus folder before libFuzzer reads it.
#include <filesystem>
#include <fstream>

#include "seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    namespace fs = std::filesystem;
    for (int i = 1; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (arg.empty() || arg[0] == '-') continue;
        std::error_code ec;
        fs::create_directories(arg, ec);
        if (!fs::is_directory(arg) || !fs::is_empty(arg)) continue;
        int n = 0;
        for (const auto& seed : fuzzSeeds())
            std::ofstream(fs::path(arg) / ("seed-" + std::to_string(n++)), std::ios::binary)
                .write(seed.data(), std::streamsize(seed.size()));
    }
    return 0;
}
