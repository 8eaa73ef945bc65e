// Windows: argv holds the arguments in the ANSI code page; the wide command
// line has them whole.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "audiofile/wide_windows.hpp"
#include "tools/arguments.hpp"

namespace tesk {

std::vector<std::string> arguments(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i)
        out.push_back(tl::narrow(wide[i]));
    LocalFree(wide);
    return out;
}

} // namespace tesk
