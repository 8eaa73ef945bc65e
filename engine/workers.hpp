#pragma once
// The process's render helpers: one pool of threads, bounded to the cores and
// shared by every engine and every render in the process. A render cuts its
// work into small tasks; helpers take one task at a time from the renders
// waiting, in turn, so a cheap render is never queued behind a heavy one.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tl {

class Pool {
  public:
    // The process's pool, made when nobody holds it; its threads start with
    // the first job and stop when the last holder lets go.
    static std::shared_ptr<Pool> shared();

    Pool();
    ~Pool(); // joins the helpers
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    unsigned helpers() const { return planned; }

    // Work offered to the helpers: each call of step does one task and
    // returns false once no task is left to take.
    struct Job {
        bool (*step)(void*) = nullptr;
        void* context = nullptr;
        unsigned limit = 0;          // most helpers inside step at once
        unsigned inside = 0;         // guard
        bool open = true;            // guard: helpers may still enter
        std::exception_ptr failure;  // guard: the first exception a helper's step threw
        std::condition_variable left; // signalled when the last helper leaves a closed job
    };
    void post(Job& job);
    // Closes the job to helpers and returns once none is inside it.
    void retract(Job& job);

  private:
    void start(); // guard held
    void serve();

    const unsigned planned;
    std::vector<std::thread> threads; // guard
    std::mutex guard;
    std::condition_variable wake;
    std::vector<Job*> jobs; // guard: open jobs, in the order posted
    size_t turn = 0;        // guard: where the next helper starts looking
    bool closing = false;   // guard
};

// One render's share of the pool: up to `threads` threads, the calling one
// included, and never more than the pool has.
class Crew {
  public:
    explicit Crew(unsigned threads);
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    unsigned size() const { return limit + 1; }

    // Calls step() on the calling thread and on helpers that join, each call
    // one task, until a call returns false; returns once every call has
    // finished. A task taken is always finished, so steps may wait for tasks
    // taken before theirs. The first exception a step throws is rethrown here.
    template <class Step> void run(Step&& step) {
        if (limit == 0) {
            while (step()) {
            }
            return;
        }
        Pool::Job job;
        job.step = [](void* s) { return (*static_cast<Step*>(s))(); };
        job.context = &step;
        job.limit = limit;
        pool->post(job);
        std::exception_ptr failure;
        try {
            while (step()) {
            }
        } catch (...) {
            failure = std::current_exception();
        }
        pool->retract(job);
        if (!failure) failure = job.failure;
        if (failure) std::rethrow_exception(failure);
    }

  private:
    std::shared_ptr<Pool> pool;
    unsigned limit = 0; // helpers
};

} // namespace tl
