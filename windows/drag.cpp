/*
 * Packs the file at a path into a data object and hands it, with a drop source, to DoDragDrop,
 * which runs its own loop and asks the source at each mouse or key change whether to go on, drop
 * or cancel.
 */
#include "windows/drag.hpp"

#include <ole2.h>

#include "windows/file_data.hpp"
#include "d2d/unknown.hpp"

namespace tl::win {
namespace {

// The drag follows the left button: Escape cancels, releasing it drops.
class DropSource final : public Unknown<IDropSource> {
  public:
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        if (escape) return DRAGDROP_S_CANCEL;
        if (!(keys & MK_LBUTTON)) return DRAGDROP_S_DROP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

} // namespace

bool dragFile(const std::string& path) {
    Com<IDataObject> data = fileData(path);
    if (!data) return false;
    Com<IDropSource> source;
    *source.out() = new DropSource;
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT hr = DoDragDrop(data.get(), source.get(), DROPEFFECT_COPY, &effect);
    // A drag that ran counts as success however it ended, a cancelled one included; an error code
    // gives false.
    return hr == DRAGDROP_S_DROP || hr == DRAGDROP_S_CANCEL;
}

} // namespace tl::win
