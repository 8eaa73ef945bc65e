/*
 * Loads the three Inter files into a private DirectWrite collection and hands it to the canvas.
 * useFonts gathers the paths and asks the factory for a collection; DirectWrite then calls back
 * into Loader, whose FileList steps through those paths. The result lives in one process-wide
 * Fonts, where a mutex guards the collection and its folder, while the factory is set once at
 * creation and read without it.
 */
#include "d2d/fonts.hpp"

#include <windows.h>

#include <mutex>
#include <vector>

#include "audiofile/wide_windows.hpp"
#include "d2d/unknown.hpp"

namespace tl {
namespace {

constexpr const wchar_t* kFiles[] = {L"Inter-Medium.otf", L"Inter-SemiBold.otf", L"Inter-Bold.otf"};

// Hands DirectWrite the files of one collection, whose key is a pointer to
// their paths.
class FileList final : public Unknown<IDWriteFontFileEnumerator> {
  public:
    FileList(IDWriteFactory* factory, const std::vector<std::wstring>* paths)
        : _factory(factory), _paths(paths) {}

    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* more) override {
        *more = FALSE;
        _file.reset();
        // The index starts one below zero and wraps to 0 at the first step. A file that gives no
        // reference is passed over; running out is not an error but S_OK with FALSE.
        while (++_at < _paths->size())
            if (SUCCEEDED(_factory->CreateFontFileReference((*_paths)[_at].c_str(), nullptr,
                                                            _file.out()))) {
                *more = TRUE;
                break;
            }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentFontFile(IDWriteFontFile** file) override {
        *file = _file.get();
        if (!*file) return E_FAIL;
        _file->AddRef();
        return S_OK;
    }

  private:
    IDWriteFactory* _factory;
    // Not owned: useFonts keeps the list in Fonts::lists, which never shrinks.
    const std::vector<std::wstring>* _paths;
    size_t _at = size_t(-1);
    Com<IDWriteFontFile> _file;
};

class Loader final : public IDWriteFontCollectionLoader {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDWriteFontCollectionLoader)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateEnumeratorFromKey(IDWriteFactory* factory, const void* key,
                                                      UINT32 size,
                                                      IDWriteFontFileEnumerator** out) override {
        // The key's bytes are themselves a pointer to the path list, so it is read as a pointer to
        // a pointer and must have a pointer's size.
        if (!key || size != sizeof(void*)) return E_INVALIDARG;
        const auto* paths = *static_cast<const std::vector<std::wstring>* const*>(key);
        *out = new FileList(factory, paths);
        return S_OK;
    }
};

struct Fonts {
    std::mutex guard;
    Com<IDWriteFactory> factory;
    Loader loader;
    bool registered = false;
    std::vector<std::vector<std::wstring>*> lists; // kept: collections may read them again
    Com<IDWriteFontCollection> collection;         // guard
    std::wstring folder;                           // guard: the collection's
};

Fonts& fonts() {
    static Fonts* f = [] {
        auto* made = new Fonts(); // never destroyed: DLLs unload in any order
        // On failure `registered` stays false, and useFonts then refuses every folder.
        if (SUCCEEDED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                          reinterpret_cast<IUnknown**>(made->factory.out()))))
            made->registered =
                SUCCEEDED(made->factory->RegisterFontCollectionLoader(&made->loader));
        return made;
    }();
    return *f;
}

bool exists(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

IDWriteFactory* writeFactory() {
    return fonts().factory.get();
}

Com<IDWriteFontCollection> fontCollection() {
    Fonts& f = fonts();
    std::lock_guard held(f.guard);
    // The copy is counted under the lock, so the caller's collection survives a later useFonts
    // that replaces it.
    return f.collection;
}

bool useFonts(const std::string& folder) {
    Fonts& f = fonts();
    if (folder.empty() || !f.registered) return false;
    std::wstring base = widePath(folder);
    // Ending in a separator, the folder compares equal whether or not it was given with one.
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    {
        // Each editor that opens asks again: the same folder keeps its collection.
        std::lock_guard held(f.guard);
        if (f.collection && f.folder == base) return true;
    }
    auto* paths = new std::vector<std::wstring>();
    for (const wchar_t* name : kFiles)
        if (exists(base + name)) paths->push_back(base + name);
    if (paths->size() != std::size(kFiles)) {
        delete paths;
        return false;
    }
    std::lock_guard held(f.guard);
    // Kept before the collection is made, and on failure too, since DirectWrite reaches the list
    // through the key.
    f.lists.push_back(paths);
    Com<IDWriteFontCollection> made;
    if (FAILED(f.factory->CreateCustomFontCollection(&f.loader, &f.lists.back(), sizeof(void*),
                                                     made.out())))
        return false;
    f.collection = made;
    f.folder = base;
    return true;
}

std::string programFonts() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return {};
        // A result equal to the buffer's size means the path was cut. With 260 characters of room,
        // a path of 300 returns 260, the buffer grows to 520 and the next call returns 300.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    const std::wstring folder = path.substr(0, slash + 1) + L"fonts";
    // Only the first file is looked for here; useFonts checks all three.
    if (!exists(folder + L"\\" + kFiles[0])) return {};
    return narrow(folder.c_str());
}

} // namespace tl
