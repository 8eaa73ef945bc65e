#pragma once
// The product's names as every face shows them to its hosts.

namespace tli {

inline constexpr const char* company = "MIRL";
inline constexpr const char* name = "MIRL TESK 1.0";

} // namespace tli
