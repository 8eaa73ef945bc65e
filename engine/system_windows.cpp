// Windows: BCryptGenRandom, and WaitOnAddress for the wait, since the C++
// library's atomic wait of mingw-w64's GCC 12 loses wake-ups.
#include "engine/system.hpp"

#include <windows.h>

#include <bcrypt.h>
#include <synchapi.h>

namespace tl {

bool systemBits(uint32_t& bits) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

uint32_t systemUniform(uint32_t n) {
    // Draws below the largest multiple of n are uniform modulo n.
    const uint32_t reject = uint32_t(-n) % n;
    uint32_t bits = 0;
    do {
        while (!systemBits(bits))
            Sleep(1);
    } while (bits < reject);
    return bits % n;
}

namespace {
// Threads asleep in sleepWhile, so that a wake with none asleep (nearly every
// one) costs no call into the system.
std::atomic<int> sleepers{0};
} // namespace

void sleepWhile(const std::atomic<int>& value, int seen) {
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
    sleepers.fetch_add(1); // before the system compares `value` with `seen`
    WaitOnAddress(const_cast<std::atomic<int>*>(&value), &seen, sizeof seen, INFINITE);
    sleepers.fetch_sub(1);
}

void wake(std::atomic<int>& value) {
    // The caller's store to `value` comes before this load: either a sleeper
    // is counted here or its own comparison sees the new value.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_relaxed) > 0) WakeByAddressAll(&value);
}

} // namespace tl
