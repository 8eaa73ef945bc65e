#pragma once
// Counts heap allocations and frees made by the calling thread while armed.
// Linking tesk-test-support replaces the global operator new/delete and malloc family.
#include <cstdint>

namespace testing_support {

struct AllocCount {
    uint64_t allocations = 0;
    uint64_t frees = 0;
};

// Arms counting on this thread until disarm(); returns what was counted meanwhile.
void arm();
AllocCount disarm();

// RAII form: counts allocations of the current thread during its lifetime.
class AllocGuard {
public:
    AllocGuard() { arm(); }
    ~AllocGuard() { if (!done_) disarm(); }
    AllocCount finish() { done_ = true; return disarm(); }

private:
    bool done_ = false;
};

} // namespace testing_support
