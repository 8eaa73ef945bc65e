#include "host/params.hpp"

#include "interfaces/controller.hpp"

namespace tlvst {

int32_t flagsOf(const tli::Param& row) {
    return mv::kCanAutomate | (row.bypass ? mv::kIsBypass : 0);
}

} // namespace tlvst
