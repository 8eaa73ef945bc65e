#pragma once
// The root of every host interface: result codes, 16-byte identifiers and the
// reference-counted base. Declared to match the published VST 3 binary interface
// on Linux x86_64 (Itanium C++ ABI, no calling-convention attribute, natural
// record alignment: the published headers set no packing on Linux) and on
// 64-bit Windows (COM-compatible tables of single inheritance, one calling
// convention, 8-byte packing, which for these records is natural alignment).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mv {

// 32-bit signed result codes: on Windows COM's HRESULTs, elsewhere small numbers.
using Result = int32_t;
#ifdef _WIN32
constexpr Result kNoInterface = int32_t(0x80004002); // E_NOINTERFACE
constexpr Result kResultOk = 0;                      // S_OK
constexpr Result kResultTrue = kResultOk;
constexpr Result kResultFalse = 1;                       // S_FALSE
constexpr Result kInvalidArgument = int32_t(0x80070057); // E_INVALIDARG
constexpr Result kNotImplemented = int32_t(0x80004001);  // E_NOTIMPL
constexpr Result kInternalError = int32_t(0x80004005);   // E_FAIL
constexpr Result kNotInitialized = int32_t(0x8000FFFF);  // E_UNEXPECTED
constexpr Result kOutOfMemory = int32_t(0x8007000E);     // E_OUTOFMEMORY
#else
constexpr Result kNoInterface = -1;
constexpr Result kResultOk = 0;
constexpr Result kResultTrue = kResultOk;
constexpr Result kResultFalse = 1;
constexpr Result kInvalidArgument = 2;
constexpr Result kNotImplemented = 3;
constexpr Result kInternalError = 4;
constexpr Result kNotInitialized = 5;
constexpr Result kOutOfMemory = 6;
#endif

using Bool8 = uint8_t;      // the interfaces' one-byte boolean
using Text = char16_t[128]; // a NUL-terminated UTF-16 text field

// A 16-byte identifier, compared byte for byte. The interfaces pass it as a
// plain `const char*`, so it converts to one.
struct Id {
    char bytes[16];
    constexpr operator const char*() const { return bytes; }
};

// Builds an identifier from the four 32-bit words of the usual notation.
// Linux hosts, like macOS hosts, store each word most significant byte first;
// Windows hosts use the COM order: the first word and the two half-words of
// the second least significant byte first (a GUID's fields in memory).
constexpr Id id(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
    Id out{};
    const uint32_t words[4] = {w1, w2, w3, w4};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            out.bytes[w * 4 + b] = char((words[w] >> (24 - 8 * b)) & 0xFF);
#ifdef _WIN32
    const Id plain = out;
    constexpr int order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
    for (int i = 0; i < 8; ++i)
        out.bytes[i] = plain.bytes[order[i]];
#endif
    return out;
}

inline bool same(const char* iid, const Id& known) {
    return iid && std::memcmp(iid, known.bytes, sizeof known.bytes) == 0;
}

// FUnknown. No virtual destructor: objects delete themselves in dropRef, and a
// destructor slot would shift every later slot of the table.
class Object {
  public:
    virtual Result query(const char* iid, void** out) = 0; // queryInterface
    virtual uint32_t retainRef() = 0;                      // addRef
    virtual uint32_t dropRef() = 0;                        // release

  protected:
    ~Object() = default;
};

static_assert(sizeof(Object) == sizeof(void*), "one interface table pointer");

} // namespace mv
