#pragma once
// Room for frames that whoever uses it fills before reading: nothing is
// written when it is made.
#include <cstddef>
#include <memory>

#include "engine/records.hpp"

namespace tl {

struct Scratch {
    explicit Scratch(size_t n) : size(n), data(std::allocator<Frame>().allocate(n)) {}
    ~Scratch() { std::allocator<Frame>().deallocate(data, size); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    size_t size;
    Frame* data;
};

} // namespace tl
