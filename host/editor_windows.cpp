// The plug-in view on Windows: "HWND" parents; the window runs on its own
// messages, so nothing is asked of the frame. The fonts come from the
// bundle's Contents/Resources (the module is in Contents/x86_64-win).
#include "audiofile/paths.hpp"
#include "d2d/fonts.hpp"
#include "host/editor.hpp"
#include "windows/module.hpp"

namespace tlvst {

const char* const kPlatformType = mv::kPlatformHWND;

bool prepare(mv::Frame*, std::unique_ptr<tli::SessionLoop>&) {
    const std::string module = tl::win::modulePath();
    if (!module.empty())
        tl::useFonts(tl::utf8Path(tl::fsPath(module).parent_path().parent_path() / "Resources"));
    return true;
}

} // namespace tlvst
