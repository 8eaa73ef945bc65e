#include "instrument/state.hpp"

namespace tli {

Outcome save(const tl::Engine& engine, const tl::Writer& write) {
    try {
        return engine.save(write) ? Outcome::done : Outcome::refused;
    } catch (...) {
        return Outcome::failed;
    }
}

Outcome restore(tl::Engine& engine, const tl::Reader& read, tl::RestoreRender where) {
    try {
        return engine.restore(read, where) ? Outcome::done : Outcome::refused;
    } catch (...) {
        return Outcome::failed;
    }
}

Outcome save(const tl::Engine& engine, std::vector<uint8_t>& bytes) {
    try {
        std::vector<uint8_t> out;
        const Outcome outcome = save(engine, tl::appendingTo(out));
        if (outcome == Outcome::done) bytes.swap(out);
        return outcome;
    } catch (...) {
        return Outcome::failed;
    }
}

Outcome restore(tl::Engine& engine, const uint8_t* data, size_t size, tl::RestoreRender where) {
    if (!data && size) return Outcome::refused;
    return restore(engine, tl::readingFrom(data, size), where);
}

} // namespace tli
