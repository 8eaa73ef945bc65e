#pragma once
// A host sink that takes every report and keeps none, for tests that only look.
#include <cstdint>

#include "engine/control_sink.hpp"

namespace tl {

struct NullSink final : ControlSink {
    void begin(uint32_t) override {}
    void edit(uint32_t, double) override {}
    void end(uint32_t) override {}
    void dirty() override {}
};

} // namespace tl
