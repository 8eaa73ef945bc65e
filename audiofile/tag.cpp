#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "audiofile/folders.hpp"
#include "engine/system.hpp"

namespace tl {

std::string uniqueTag() {
    uint32_t bits = 0;
    // Never waits for the pool at early boot: a weaker tag still differs per call.
    if (!systemBits(bits))
        bits = uint32_t(std::rand()) ^
               uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(bits));
    return text;
}

} // namespace tl
