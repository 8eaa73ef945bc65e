/*
 * Finds the module that holds this code from the address of one of its own functions, then reads
 * that module's file path. The handle adds no reference, so callers must not free it.
 */
#include "windows/module.hpp"

#include "audiofile/wide_windows.hpp"

namespace tl::win {

HMODULE thisModule() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&thisModule), &self))
        return GetModuleHandleW(nullptr);
    return self;
}

std::string modulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(thisModule(), path.data(), DWORD(path.size()));
        if (n == 0) return {};
        // A path cut short returns the full buffer size, so the buffer doubles, 260 to 520 and on,
        // until it fits.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return narrow(path.c_str());
}

} // namespace tl::win
