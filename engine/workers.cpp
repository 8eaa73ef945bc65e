#include "engine/workers.hpp"

#include <algorithm>
#include <system_error>

namespace tl {

namespace {
std::mutex& sharing() {
    static std::mutex m;
    return m;
}
std::weak_ptr<Pool>& current() {
    static std::weak_ptr<Pool> p;
    return p;
}
} // namespace

std::shared_ptr<Pool> Pool::shared() {
    std::lock_guard<std::mutex> hold(sharing());
    std::shared_ptr<Pool> pool = current().lock();
    if (!pool) {
        pool = std::make_shared<Pool>();
        current() = pool;
    }
    return pool;
}

Pool::Pool() : planned(std::max(1u, std::thread::hardware_concurrency()) - 1) {}

Pool::~Pool() {
    {
        std::lock_guard<std::mutex> hold(guard);
        closing = true;
    }
    wake.notify_all();
    for (std::thread& t : threads)
        t.join();
}

void Pool::start() {
    threads.reserve(planned);
    for (unsigned t = 0; t < planned; ++t) {
        try {
            threads.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break; // fewer helpers; the callers do the rest
        }
    }
}

void Pool::post(Job& job) {
    {
        std::lock_guard<std::mutex> hold(guard);
        if (threads.empty()) start();
        jobs.push_back(&job);
    }
    wake.notify_all();
}

void Pool::retract(Job& job) {
    std::unique_lock<std::mutex> hold(guard);
    job.open = false;
    const auto at = std::find(jobs.begin(), jobs.end(), &job);
    if (at != jobs.end()) jobs.erase(at);
    job.left.wait(hold, [&] { return job.inside == 0; });
}

void Pool::serve() {
    std::unique_lock<std::mutex> hold(guard);
    for (;;) {
        Job* job = nullptr;
        wake.wait(hold, [&] {
            if (closing) return true;
            // Round robin over the open jobs, one task per turn.
            for (size_t k = 0, n = jobs.size(); k < n; ++k) {
                Job* candidate = jobs[(turn + k) % n];
                if (candidate->inside < candidate->limit) {
                    job = candidate;
                    turn = (turn + k + 1) % n;
                    return true;
                }
            }
            return false;
        });
        if (closing) return;
        ++job->inside;
        hold.unlock();
        bool more = false;
        std::exception_ptr failure;
        try {
            more = job->step(job->context);
        } catch (...) {
            failure = std::current_exception();
        }
        hold.lock();
        if (failure && !job->failure) job->failure = failure;
        if ((!more || failure) && job->open) {
            job->open = false;
            jobs.erase(std::find(jobs.begin(), jobs.end(), job));
        }
        if (--job->inside == 0 && !job->open) job->left.notify_all();
    }
}

Crew::Crew(unsigned threads) {
    if (threads < 2) return;
    pool = Pool::shared();
    limit = std::min(threads - 1, pool->helpers());
}

} // namespace tl
