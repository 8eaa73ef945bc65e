// POSIX: getrandom and arc4random from the C library; the C++ library's
// atomic wait, which is the futex on Linux.
#include "engine/system.hpp"

#include <stdlib.h> // arc4random_uniform
#include <sys/random.h>

namespace tl {

bool systemBits(uint32_t& bits) {
    return getrandom(&bits, sizeof bits, GRND_NONBLOCK) == ssize_t(sizeof bits);
}

uint32_t systemUniform(uint32_t n) {
    return arc4random_uniform(n);
}

void sleepWhile(const std::atomic<int>& value, int seen) {
    value.wait(seen, std::memory_order_acquire);
}

void wake(std::atomic<int>& value) {
    value.notify_all();
}

} // namespace tl
