/*
 * Takes files dragged onto a window through OLE and passes them to a DropHandler as UTF-8 paths.
 * acceptDrops wraps the handler in a DropTarget, registers it and returns a Registration whose
 * destructor revokes it, so that object must go while the window and OLE are still there.
 * DragEnter asks the handler and keeps its verdict in _copy; DragOver answers from that without
 * reading the files again, while Drop reads them afresh from the data.
 */
#include "windows/drop.hpp"

#include <shellapi.h>

#include <utility>

#include "audiofile/wide_windows.hpp"
#include "windows/drop_target.hpp"
#include "d2d/unknown.hpp"

namespace tl::win {
namespace {

// The files a data object holds as CF_HDROP, as UTF-8 paths; none when it
// holds no CF_HDROP.
std::vector<std::string> filesOf(IDataObject* data) {
    std::vector<std::string> paths;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (!data || FAILED(data->GetData(&format, &medium))) return paths;
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
        auto drop = static_cast<HDROP>(medium.hGlobal);
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The length leaves out the closing NUL: a name of 8 characters needs a buffer of 9,
            // and the resize below drops the NUL again.
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            if (length == 0) continue;
            std::wstring name(length + 1, L'\0');
            if (DragQueryFileW(drop, i, name.data(), length + 1) == 0) continue;
            name.resize(length);
            paths.push_back(narrow(name.c_str()));
        }
    }
    // After a successful GetData the medium is the receiver's to release, whatever it held. The
    // names are copied out by now.
    ReleaseStgMedium(&medium);
    return paths;
}

class DropTarget final : public Unknown<IDropTarget> {
  public:
    explicit DropTarget(DropHandler handler) : _handler(std::move(handler)) {}
    void forget() { _handler = {}; } // revoked: a drag OLE still holds reaches no one

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        if (!effect) return E_INVALIDARG;
        const std::vector<std::string> paths = filesOf(data);
        _copy = _handler.entered && _handler.entered(paths) == DragOperation::copy;
        *effect = answer(*effect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        if (!effect) return E_INVALIDARG;
        *effect = answer(*effect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        _copy = false;
        if (_handler.exited) _handler.exited();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        if (!effect) return E_INVALIDARG;
        _copy = false;
        // A source that cannot copy gets nothing taken from it.
        if (!(*effect & DROPEFFECT_COPY)) {
            *effect = DROPEFFECT_NONE;
            if (_handler.exited) _handler.exited();
            return S_OK;
        }
        const bool taken = _handler.dropped && _handler.dropped(filesOf(data));
        *effect = taken ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }

  private:
    // The source's permission and the handler's verdict must both be there: copy and move allowed
    // gives copy, move alone gives none even if the handler said copy.
    DWORD answer(DWORD allowed) const {
        return _copy && (allowed & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    }

    DropHandler _handler;
    bool _copy = false; // what the handler said when the drag entered
};

class Registration final : public DropRegistration {
  public:
    Registration(HWND window, Com<IDropTarget> target) : _window(window), _target(target) {}
    ~Registration() override {
        // Revoked first, so that OLE brings no new drag here; forget then empties the handler for
        // a drag still under way. The cast holds because acceptDrops passes in only what
        // dropTarget made.
        RevokeDragDrop(_window);
        static_cast<DropTarget*>(_target.get())->forget();
    }

  private:
    HWND _window;
    Com<IDropTarget> _target;
};

} // namespace

Com<IDropTarget> dropTarget(DropHandler handler) {
    Com<IDropTarget> target;
    *target.out() = new DropTarget(std::move(handler));
    return target;
}

std::unique_ptr<DropRegistration> acceptDrops(HWND window, DropHandler handler) {
    Com<IDropTarget> target = dropTarget(std::move(handler));
    if (FAILED(RegisterDragDrop(window, target.get()))) return nullptr;
    return std::make_unique<Registration>(window, std::move(target));
}

} // namespace tl::win
