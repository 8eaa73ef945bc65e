#pragma once

namespace tlvst {

inline constexpr const char* company = "MIRL";
inline constexpr const char* name = "MIRL TESK 1.0";

} // namespace tlvst
