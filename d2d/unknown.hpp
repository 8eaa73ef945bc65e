#pragma once
// The reference count and QueryInterface of a COM object of ours that offers
// one interface; created with a count of one, deleted at zero.
#include <windows.h>

#include <atomic>

namespace tl {

template <typename Interface> class Unknown : public Interface {
  public:
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++_count; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --_count;
        if (left == 0) delete this;
        return left;
    }

  protected:
    Unknown() = default;
    virtual ~Unknown() = default;

  private:
    std::atomic<ULONG> _count{1};
};

} // namespace tl
