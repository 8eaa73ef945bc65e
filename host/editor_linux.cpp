// The plug-in view on Linux: "X11EmbedWindowID" parents, run by the host's
// Linux::IRunLoop (the window loads the bundle's fonts itself).
#include "host/editor.hpp"
#include "host/run_loop.hpp"
#include "interfaces/ids.hpp"

namespace tlvst {

const char* const kPlatformType = mv::kPlatformX11;

bool prepare(mv::Frame* frame, std::unique_ptr<tli::SessionLoop>& loop) {
    void* found = nullptr;
    if (frame->query(mv::runLoopID, &found) != mv::kResultOk || !found) return false;
    auto* runLoop = static_cast<mv::Linux::IRunLoop*>(found);
    loop = std::make_unique<HostLoop>(runLoop);
    runLoop->dropRef(); // the loop holds its own
    return true;
}

} // namespace tlvst
