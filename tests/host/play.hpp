/*
 * Creates a component through the factory, asks it for its processor and controller interfaces,
 * and takes them through a host's session: set up, activate, run, process, save, then stop in the
 * reverse order. One block is reused for all process calls. Each interface holds a reference of
 * its own, so the last drop must return zero, or something still keeps the instance alive.
 */
#pragma once
// An instance made by a module's factory and played as a host would.
#include <gtest/gtest.h>

#include "host/minimal_host.hpp"
#include "interfaces/factory.hpp"

namespace {

// Plays a few blocks through a fresh instance, as a host would.
void playInstance(mv::Factory* factory, int blocks) {
    void* out = nullptr;
    ASSERT_EQ(factory->create(mv::cid, mv::componentID, &out), mv::kResultOk);
    auto* component = static_cast<mv::Component*>(out);
    void* face = nullptr;
    ASSERT_EQ(component->query(mv::processorID, &face), mv::kResultOk);
    auto* processor = static_cast<mv::Processor*>(face);
    ASSERT_EQ(component->query(mv::controllerID, &face), mv::kResultOk);
    auto* controller = static_cast<mv::Controller*>(face);

    EXPECT_EQ(component->init(nullptr), mv::kResultOk);
    mv::Setup setup{0, mv::kSample32, 256, 44100};
    EXPECT_EQ(processor->setup(&setup), mv::kResultOk);
    EXPECT_EQ(component->activate(1), mv::kResultOk);
    EXPECT_EQ(processor->run(1), mv::kResultOk);
    EXPECT_EQ(controller->assign(101, 0.5), mv::kResultOk);
    host::Block block(256);
    block.transport(mv::Context::kPlaying | mv::Context::kTempoValid, 128);
    for (int i = 0; i < blocks; ++i)
        ASSERT_EQ(processor->process(&block.data), mv::kResultOk);
    // Two channels of 256 frames make 512 samples.
    EXPECT_EQ(block.written(), 512u);
    host::Stream state;
    EXPECT_EQ(component->store(&state), mv::kResultOk);
    EXPECT_EQ(processor->run(0), mv::kResultOk);
    EXPECT_EQ(component->activate(0), mv::kResultOk);
    EXPECT_EQ(component->terminate(), mv::kResultOk);

    controller->dropRef();
    processor->dropRef();
    EXPECT_EQ(component->dropRef(), 0u);
}

} // namespace
