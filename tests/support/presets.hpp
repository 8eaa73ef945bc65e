#pragma once
// What every face's preset test checks once the preset is loaded: the engine
// still has the user's sample, and plays the loop tesk renders from the
// preset's patch over it.
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/render.hpp"
#include "support/hash.hpp"

namespace testing_support {

inline ::testing::AssertionResult playsOver(const tl::Engine& engine, const tl::Patch& patch,
                                            const tl::SourceRef& sample) {
    const tl::Snapshot s = engine.snapshot();
    if (s.source != sample) return ::testing::AssertionFailure() << "the sample was replaced";
    const tl::LoopRef expected = tl::render(patch, sample, 1, nullptr);
    if (!s.loop || !expected) return ::testing::AssertionFailure() << "no loop";
    if (!sameBits(s.loop->frames, expected->frames))
        return ::testing::AssertionFailure() << "another loop plays";
    return ::testing::AssertionSuccess();
}

} // namespace testing_support
