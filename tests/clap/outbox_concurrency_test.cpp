// The panel's gestures cross from the main thread to the thread the host
// flushes or processes on through the outbox: all of them, in order.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "clap/abi/events.hpp"
#include "clap/outbox.hpp"

namespace {

TEST(ClapOutbox, EveryEditArrivesOnceAndInOrderAcrossThreads) {
    tlclap::Outbox box;
    constexpr uint32_t kEdits = 200000; // many times the ring's size
    std::thread panel([&] {
        for (uint32_t i = 0; i < kEdits; ++i) {
            const tlclap::Edit edit{cl::kParamValue, 100 + i % 4, double(i)};
            while (!box.push(edit))
                std::this_thread::yield(); // full: the host has not flushed yet
        }
    });
    std::vector<double> seen;
    seen.reserve(kEdits);
    tlclap::Edit edit{};
    while (seen.size() < kEdits) {
        if (!box.peek(edit)) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_EQ(edit.id, 100 + seen.size() % 4);
        seen.push_back(edit.value);
        box.pop();
    }
    panel.join();
    EXPECT_TRUE(box.empty());
    for (uint32_t i = 0; i < kEdits; ++i)
        if (seen[i] != double(i)) {
            ADD_FAILURE() << "edit " << i << " came as " << seen[i];
            break;
        }
}

} // namespace
