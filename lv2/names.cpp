#include "lv2/names.hpp"

#include "instrument/params.hpp"

namespace tllv2 {

uint32_t portOf(uint32_t id) {
    return tli::known(id) ? kMixPort + (id - tli::kMix) : kPortCount;
}

uint32_t paramOfPort(uint32_t port) {
    return port >= kMixPort && port <= kEnabledPort ? tli::kMix + (port - kMixPort) : 0;
}

float portValue(uint32_t id, double normalized) {
    if (id == tli::kBypass) return normalized >= 0.5 ? 0.0f : 1.0f;
    return float(tli::plain(id, normalized));
}

double cellValue(uint32_t id, float port) {
    if (id == tli::kBypass) return port >= 0.5f ? 0.0 : 1.0;
    return tli::settle(id, tli::normalized(id, double(port)));
}

} // namespace tllv2
