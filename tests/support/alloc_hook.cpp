#include "support/alloc_hook.hpp"

#include <cstdlib>
#include <new>

#ifndef _WIN32
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}
#endif

namespace testing_support {
namespace {
thread_local bool armed = false;
thread_local AllocCount counted;

inline void noteAlloc() { if (armed) ++counted.allocations; }
inline void noteFree(void* p) { if (armed && p) ++counted.frees; }
} // namespace

void arm() {
    counted = {};
    armed = true;
}

AllocCount disarm() {
    armed = false;
    return counted;
}

} // namespace testing_support

using testing_support::noteAlloc;
using testing_support::noteFree;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TESK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TESK_SANITIZED 1
#endif

#ifdef TESK_SANITIZED
// Sanitizers own malloc: count only operator new/delete and go through them.
#define raw_malloc malloc
#define raw_memalign(a, n) aligned_alloc(a, ((n) + (a) - 1) / (a) * (a))
#define raw_free free
#elif defined(_WIN32)
// The C runtime's malloc is no symbol a program can replace: the same.
#define raw_malloc malloc
#define raw_memalign(a, n) _aligned_malloc(n, a)
#define raw_free free
#define raw_aligned_free _aligned_free
#else
#define raw_malloc __libc_malloc
#define raw_memalign __libc_memalign
#define raw_free __libc_free
extern "C" {
void* malloc(size_t n) { noteAlloc(); return __libc_malloc(n); }
void* calloc(size_t n, size_t m) { noteAlloc(); return __libc_calloc(n, m); }
void* realloc(void* p, size_t n) { noteAlloc(); return __libc_realloc(p, n); }
void free(void* p) { noteFree(p); __libc_free(p); }
}
#endif

namespace {
void* allocate(size_t n) {
    noteAlloc();
    if (void* p = raw_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* allocate(size_t n, std::align_val_t a) {
    noteAlloc();
    if (void* p = raw_memalign(size_t(a), n ? n : 1)) return p;
    throw std::bad_alloc();
}
void release(void* p) { noteFree(p); raw_free(p); }
#ifdef raw_aligned_free
void releaseAligned(void* p) { noteFree(p); raw_aligned_free(p); }
#else
void releaseAligned(void* p) { release(p); }
#endif
} // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try { return allocate(n); } catch (...) { return nullptr; }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try { return allocate(n); } catch (...) { return nullptr; }
}
void* operator new(size_t n, std::align_val_t a) { return allocate(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return allocate(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { releaseAligned(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { releaseAligned(p); }
