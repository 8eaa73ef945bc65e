#pragma once
// A counted reference to a COM object, released when it goes.
#include <utility>

namespace tl {

template <typename T> class Com {
  public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com& other) : _p(other._p) {
        if (_p) _p->AddRef();
    }
    Com(Com&& other) noexcept : _p(std::exchange(other._p, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(_p, other._p);
        return *this;
    }

    void reset() {
        if (_p) std::exchange(_p, nullptr)->Release();
    }
    T** out() { // for a call that hands over a new reference
        reset();
        return &_p;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* get() const { return _p; }
    T* operator->() const { return _p; }
    explicit operator bool() const { return _p != nullptr; }

  private:
    T* _p = nullptr;
};

} // namespace tl
