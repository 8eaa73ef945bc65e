// The program's run loop: descriptors, timers, and stopping either from
// inside its own callback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "standalone/run_loop.hpp"

namespace {

TEST(RunLoop, CallsWatchesAndTimersUntilQuit) {
    tesk::PollLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int reads = 0, ticks = 0, late = 0;
    const uint64_t reader = loop.watch(fds[0], [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        if (++reads == 2) loop.unwatch(reader); // from inside: never called again
    });
    ASSERT_NE(reader, 0u);
    uint64_t timer = 0;
    timer = loop.every(5, [&] {
        ++ticks;
        if (ticks <= 3) {
            ASSERT_EQ(write(fds[1], "x", 1), 1);
        }
        if (ticks == 5) {
            loop.unwatch(timer);
            loop.every(1, [&] { // added from inside a callback
                if (++late == 3) loop.quit();
            });
        }
    });
    const auto start = std::chrono::steady_clock::now();
    loop.run();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(reads, 2); // the third byte is never read
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(late, 3);
    EXPECT_GE(ms, 25);
    EXPECT_LT(ms, 20000); // timers taken as seconds would take half a minute
    EXPECT_EQ(loop.watch(-1, [] {}), 0u);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
