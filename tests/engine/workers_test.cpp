#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/engine.hpp"
#include "engine/workers.hpp"
#include "support/patience.hpp"

using namespace tl;

namespace {

template <class Done> bool eventually(Done done) {
    return testing_support::eventually(done, std::chrono::microseconds(100));
}

} // namespace

// One pool for everybody while anybody holds it, bounded to the cores; a
// fresh one once the last holder, an engine among them, has let go.
TEST(Pool, OnePerProcessWhileHeld) {
    std::weak_ptr<Pool> gone;
    {
        Engine a(true), b(true);
        std::shared_ptr<Pool> mine = Pool::shared();
        EXPECT_EQ(mine, a.helpers);
        EXPECT_EQ(mine, b.helpers);
        EXPECT_LT(mine->helpers(), std::max(1u, std::thread::hardware_concurrency()));
        EXPECT_EQ(Crew(1000).size(), mine->helpers() + 1);
        EXPECT_EQ(Crew(1).size(), 1u);
        gone = mine;
    }
    EXPECT_TRUE(gone.expired());
}

// Every task runs once, whoever takes it, and a step's exception reaches the
// caller once every call has finished.
TEST(Pool, EveryTaskOnceAndFailuresReachTheCaller) {
    Crew crew(0u - 1);
    constexpr int kTasks = 5000;
    std::atomic<int> next{0};
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[kTasks]);
    for (int i = 0; i < kTasks; ++i)
        runs[i] = 0;
    crew.run([&] {
        const int i = next.fetch_add(1);
        if (i >= kTasks) return false;
        runs[i].fetch_add(1);
        return true;
    });
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(runs[i].load(), 1) << i;

    std::atomic<int> calls{0};
    EXPECT_THROW(crew.run([&] {
        if (calls.fetch_add(1) == 40) throw std::runtime_error("task failed");
        return calls.load() < 400;
    }),
                 std::runtime_error);
}

// Helpers go from task to task across jobs, so a job posted while another
// keeps every helper busy still gets helpers before that one ends.
TEST(Pool, ALaterJobIsNotStuckBehindABusyOne) {
    if (Pool::shared()->helpers() == 0) GTEST_SKIP() << "one hardware thread: no helpers";
    std::atomic<bool> release{false};
    std::atomic<int> heavyTasks{0};
    std::thread heavy([&] {
        Crew crew(0u - 1);
        crew.run([&] {
            heavyTasks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the task's work
            return !release.load();
        });
    });
    ASSERT_TRUE(eventually([&] { return heavyTasks.load() > 100; }));

    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> helped{false};
    Crew crew(0u - 1);
    crew.run([&] {
        if (std::this_thread::get_id() != caller) {
            helped = true;
            return false;
        }
        eventually([&] { return helped.load(); });
        return false;
    });
    EXPECT_FALSE(release.load());
    EXPECT_TRUE(helped.load());
    release = true;
    heavy.join();
}
