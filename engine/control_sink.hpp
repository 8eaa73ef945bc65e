#pragma once
#include <cstdint>

namespace tl {

// How the panel reports its edits to the host. Not reference counted.
class ControlSink {
public:
    virtual void begin(uint32_t id) = 0;
    virtual void edit(uint32_t id, double normalized) = 0;
    virtual void end(uint32_t id) = 0;
    virtual void dirty() = 0;

protected:
    ~ControlSink() = default;
};

} // namespace tl
