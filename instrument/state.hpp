#pragma once
// The instrument's whole state (patch, sample audio, parameters) as one
// stream over any byte sink or source. Main thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.hpp"
#include "engine/transfer.hpp"

namespace tli {

enum class Outcome {
    done,
    refused, // the sink or source failed, or the stream is damaged: nothing changed
    failed,  // out of memory or another error inside the engine: nothing changed
};

Outcome save(const tl::Engine& engine, const tl::Writer& write);
// `where` says whether the restored patch renders before the call returns.
Outcome restore(tl::Engine& engine, const tl::Reader& read,
                tl::RestoreRender where = tl::RestoreRender::Here);

// The same stream in memory.
Outcome save(const tl::Engine& engine, std::vector<uint8_t>& bytes);
Outcome restore(tl::Engine& engine, const uint8_t* data, size_t size,
                tl::RestoreRender where = tl::RestoreRender::Here);

} // namespace tli
