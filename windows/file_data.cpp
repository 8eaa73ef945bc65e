/*
 * Builds the data object that an outgoing file drag offers. fileData checks the path, makes it
 * absolute and has dropFiles lay it out in a global memory block; dataObject gives that block to a
 * DataObject, which frees it in its destructor. A receiver finds the one format through
 * EnumFormatEtc or QueryGetData, and GetData hands it a copy made by copyOf. A null block from
 * dropFiles becomes a null object for fileData's caller.
 */
#include "windows/file_data.hpp"

#include <shlobj.h>

#include <algorithm>
#include <cstring>

#include "audiofile/wide_windows.hpp"
#include "d2d/unknown.hpp"

namespace tl::win {
namespace {

// If either block cannot be locked, the new one is freed and null returned, so a caller never
// receives an unfilled block. Only what was locked is unlocked.
HGLOBAL copyOf(HGLOBAL data) {
    const SIZE_T size = GlobalSize(data);
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!copy) return nullptr;
    const void* from = GlobalLock(data);
    void* to = GlobalLock(copy);
    if (from && to) std::memcpy(to, from, size);
    if (to) GlobalUnlock(copy);
    if (from) GlobalUnlock(data);
    if (!from || !to) {
        GlobalFree(copy);
        return nullptr;
    }
    return copy;
}

class DataObject final : public Unknown<IDataObject> {
  public:
    DataObject(CLIPFORMAT format, HGLOBAL data) : _format(format), _data(data) {}

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* asked, STGMEDIUM* medium) override {
        if (!medium) return E_POINTER;
        // The same test as QueryGetData, so a request accepted there can fail here only in making
        // the copy.
        const HRESULT offered = QueryGetData(asked);
        if (offered != S_OK) return offered;
        HGLOBAL copy = copyOf(_data);
        if (!copy) return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = copy;
        medium->pUnkForRelease = nullptr; // the receiver frees it
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* asked) override {
        if (!asked) return E_POINTER;
        if (asked->cfFormat != _format) return DV_E_FORMATETC;
        if (asked->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        if (!(asked->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    // The shell offers drag images and descriptions this way: none are kept.
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Only formats to read are listed, since SetData takes none.
        if (direction != DATADIR_GET) return E_NOTIMPL;
        FORMATETC format{_format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        return SHCreateStdEnumFmtEtc(1, &format, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }

  private:
    ~DataObject() override { GlobalFree(_data); }

    CLIPFORMAT _format;
    HGLOBAL _data;
};

} // namespace

HGLOBAL dropFiles(const std::vector<std::wstring>& paths) {
    // For the single path C:\a.wav, 8 characters, its own NUL and this one make 10, or 20 bytes
    // after the header.
    size_t chars = 1; // the list's closing NUL
    for (const std::wstring& p : paths)
        chars += p.size() + 1;
    chars = std::max<size_t>(chars, 2); // readers step over a first name, even an empty one
    // The zeroed memory supplies the closing NUL, which the loop below does not write.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * 2);
    if (!block) return nullptr;
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    if (!header) {
        GlobalFree(block);
        return nullptr;
    }
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    auto* names = reinterpret_cast<wchar_t*>(header + 1);
    for (const std::wstring& p : paths) {
        std::memcpy(names, p.c_str(), (p.size() + 1) * 2);
        names += p.size() + 1;
    }
    GlobalUnlock(block);
    return block;
}

Com<IDataObject> dataObject(CLIPFORMAT format, HGLOBAL data) {
    Com<IDataObject> object;
    if (data) *object.out() = new DataObject(format, data);
    return object;
}

Com<IDataObject> fileData(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    // Receivers expect a plain absolute path, without the \\?\ form.
    std::wstring name = wide(path);
    for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
    // Without a buffer the call returns the size including the NUL, 9 for C:\a.wav; the second
    // call returns the length without it, 8. A second result of n or more means that the path did
    // not fit.
    const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    const DWORD used = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    if (used == 0 || used >= n) return {};
    full.resize(used);
    return dataObject(CF_HDROP, dropFiles({full}));
}

} // namespace tl::win
