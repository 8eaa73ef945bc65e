#pragma once
// What a plug-in's saved state holds, read back with the instrument's own
// reader into an engine of the test's.
#include <mutex>
#include <optional>
#include <vector>

#include "engine/engine.hpp"
#include "instrument/state.hpp"

namespace testing_support {

struct SavedState {
    double mix = 0, level = 0;
    tl::Patch patch;
};

class StateReader {
  public:
    // Nothing for a stream the reader refuses.
    std::optional<SavedState> read(const std::vector<uint8_t>& bytes) {
        if (tli::restore(engine, bytes.data(), bytes.size(), tl::RestoreRender::OnWorker) !=
            tli::Outcome::done)
            return std::nullopt;
        SavedState out;
        out.mix = engine.mix.load();
        out.level = engine.level.load();
        std::lock_guard<std::mutex> held(engine.lock);
        out.patch = engine.patch;
        return out;
    }

  private:
    tl::Engine engine{false, tl::FirstRender::WhenWanted};
};

} // namespace testing_support
