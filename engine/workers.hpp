#pragma once
// A few threads that stay for one job of several steps (one render), so each
// step does not pay for starting threads.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tl {

class Crew {
  public:
    // Up to `threads` members, the calling thread included; fewer when the
    // system has no more threads to give.
    explicit Crew(unsigned threads) {
        if (threads > 1) helpers.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> hold(guard);
            closing = true;
        }
        wake.notify_all();
        for (std::thread& t : helpers)
            t.join();
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    unsigned size() const { return unsigned(helpers.size()) + 1; }

    // Runs job() once on every member and returns when all have finished.
    // The first exception a job throws is rethrown here.
    template <class Job> void run(Job&& job) {
        if (helpers.empty()) {
            job();
            return;
        }
        {
            std::lock_guard<std::mutex> hold(guard);
            task = [](void* j) { (*static_cast<Job*>(j))(); };
            context = &job;
            busy = unsigned(helpers.size());
            ++round;
        }
        wake.notify_all();
        attempt(task, context);
        std::unique_lock<std::mutex> hold(guard);
        done.wait(hold, [this] { return busy == 0; });
        task = nullptr;
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }

  private:
    void attempt(void (*call)(void*), void* with) {
        try {
            call(with);
        } catch (...) {
            std::lock_guard<std::mutex> hold(guard);
            if (!failure) failure = std::current_exception();
        }
    }

    void serve() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> hold(guard);
        for (;;) {
            wake.wait(hold, [&] { return closing || round != seen; });
            if (closing) return;
            seen = round;
            void (*call)(void*) = task;
            void* with = context;
            hold.unlock();
            attempt(call, with);
            hold.lock();
            if (--busy == 0) done.notify_one();
        }
    }

    std::vector<std::thread> helpers;
    std::mutex guard;
    std::condition_variable wake, done;
    void (*task)(void*) = nullptr; // guard
    void* context = nullptr;       // guard
    unsigned busy = 0;             // guard: helpers still on the current job
    uint64_t round = 0;            // guard
    bool closing = false;          // guard
    std::exception_ptr failure;    // guard
};

} // namespace tl
