#pragma once
// Spreads one job over a few short-lived threads.
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tl {

// Runs job() on up to `threads` threads, the calling one included, and returns
// when all have finished. Fewer threads run when the system has no more to
// give. The first exception a job throws is rethrown here.
template <class Job> void together(unsigned threads, Job&& job) {
    std::exception_ptr failure;
    std::mutex guard;
    auto run = [&] {
        try {
            job();
        } catch (...) {
            std::lock_guard<std::mutex> hold(guard);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    if (threads > 1) helpers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break;
        }
    }
    run();
    for (std::thread& t : helpers)
        t.join();
    if (failure) std::rethrow_exception(failure);
}

// Calls work(i) once for each i in 0 .. count-1 on up to `threads` threads;
// with one thread strictly in order. Once a call returns false no further
// piece starts. Returns whether every call returned true.
template <class Work> bool eachOnce(uint32_t count, unsigned threads, Work&& work) {
    std::atomic<uint32_t> next{0};
    std::atomic<bool> ok{true};
    together(threads, [&] {
        while (ok.load(std::memory_order_relaxed)) {
            const uint32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            if (!work(i)) ok.store(false, std::memory_order_relaxed);
        }
    });
    return ok.load(std::memory_order_relaxed);
}

} // namespace tl
