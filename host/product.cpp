#include "host/product.hpp"

#include <cstring>

#include "host/unit.hpp"
#include "instrument/names.hpp"
#include "interfaces/ids.hpp"

namespace tlvst {
namespace {

constexpr const char* kCategory = "Audio Module Class";
constexpr const char* kSubCategories = "Instrument|Sampler";
constexpr const char* kVersion = "1.0";
constexpr const char* kSdkVersion = "VST 3.7";

template <size_t N> void copy(char (&field)[N], const char* text) {
    std::strncpy(field, text, N - 1);
}

template <class Record> void fill(Record& info) {
    std::memcpy(info.cid, mv::cid.bytes, sizeof info.cid);
    info.cardinality = mv::kManyInstances;
    copy(info.category, kCategory);
    copy(info.name, tli::name);
}

} // namespace

mv::Result Product::query(const char* iid, void** out) {
    if (!out) return mv::kInvalidArgument;
    if (mv::same(iid, mv::rootID) || mv::same(iid, mv::factoryID) ||
        mv::same(iid, mv::factory2ID)) {
        *out = static_cast<mv::Factory2*>(this);
        retainRef();
        return mv::kResultOk;
    }
    *out = nullptr;
    return mv::kNoInterface;
}

uint32_t Product::retainRef() {
    return uint32_t(refCount.fetch_add(1) + 1);
}

uint32_t Product::dropRef() {
    const int32_t left = refCount.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return uint32_t(left);
}

mv::Result Product::vendor(mv::Vendor* info) {
    if (!info) return mv::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    copy(info->vendor, tli::company);
    return mv::kResultOk;
}

int32_t Product::classes() {
    return 1;
}

mv::Result Product::info(int32_t index, mv::Class* info) {
    if (index != 0 || !info) return mv::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    fill(*info);
    return mv::kResultOk;
}

mv::Result Product::info2(int32_t index, mv::Class2* info) {
    if (index != 0 || !info) return mv::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    fill(*info);
    copy(info->subCategories, kSubCategories);
    copy(info->vendor, tli::company);
    copy(info->version, kVersion);
    copy(info->sdkVersion, kSdkVersion);
    return mv::kResultOk;
}

mv::Result Product::create(const char* cid, const char* iid, void** out) {
    if (!out) return mv::kInvalidArgument;
    *out = nullptr;
    if (!mv::same(cid, mv::cid)) return mv::kResultFalse;
    try {
        // The creation reference is dropped once the query has taken its own,
        // so a failed query frees the unit again.
        auto* unit = new Unit();
        const mv::Result result = unit->query(iid, out);
        unit->dropRef();
        return result;
    } catch (...) {
        *out = nullptr;
        return mv::kInternalError;
    }
}

} // namespace tlvst
