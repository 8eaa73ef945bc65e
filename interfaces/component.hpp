#pragma once
// The component side: initialisation, buses, activation and the state stream.
#include "interfaces/base.hpp"

namespace mv {

// IBStream, implemented by the host.
class Stream : public Object {
  public:
    virtual Result read(void* buffer, int32_t count, int32_t* moved) = 0;
    virtual Result write(void* buffer, int32_t count, int32_t* moved) = 0;
    virtual Result seek(int64_t position, int32_t mode, int64_t* result) = 0;
    virtual Result tell(int64_t* position) = 0;
};

// IPluginBase
class Base : public Object {
  public:
    virtual Result init(Object* context) = 0; // initialize
    virtual Result terminate() = 0;
};

// Media types, directions, bus types and flags.
constexpr int32_t kAudio = 0;
constexpr int32_t kEvent = 1;
constexpr int32_t kInput = 0;
constexpr int32_t kOutput = 1;
constexpr int32_t kMain = 0;
constexpr int32_t kAux = 1;
constexpr uint32_t kDefaultActive = 1;

// BusInfo
struct Bus {
    int32_t mediaType;
    int32_t direction;
    int32_t channelCount;
    Text name;
    int32_t busType;
    uint32_t flags;
};

// RoutingInfo
struct Route {
    int32_t mediaType;
    int32_t busIndex;
    int32_t channel;
};

static_assert(sizeof(Bus) == 276 && offsetof(Bus, name) == 12 && offsetof(Bus, busType) == 268);
static_assert(sizeof(Route) == 12);

// IComponent. Reference parameters of the published interface are pointers
// here (the same machine code), so that a null one can be refused.
class Component : public Base {
  public:
    virtual Result controlID(char* cid) = 0; // getControllerClassId, 16 bytes out
    virtual Result ioMode(int32_t mode) = 0; // setIoMode
    virtual int32_t busCount(int32_t mediaType, int32_t direction) = 0;
    virtual Result busInfo(int32_t mediaType, int32_t direction, int32_t index, Bus* bus) = 0;
    virtual Result routing(Route* in, Route* out) = 0; // getRoutingInfo
    virtual Result activateBus(int32_t mediaType, int32_t direction, int32_t index,
                               Bool8 state) = 0;
    virtual Result activate(Bool8 state) = 0;   // setActive
    virtual Result restore(Stream* stream) = 0; // setState
    virtual Result store(Stream* stream) = 0;   // getState
};

} // namespace mv
