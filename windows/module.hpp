#pragma once
// The module (DLL or program) this code is linked into: each plug-in module
// has its own copy of everything here.
#include <windows.h>

#include <string>

namespace tl::win {

HMODULE thisModule();
// Its file's path as UTF-8; empty when the loader will not tell.
std::string modulePath();

} // namespace tl::win
