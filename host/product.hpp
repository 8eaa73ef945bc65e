#pragma once
// The class factory: one class, the instrument, built as a tlvst::Unit.
#include <atomic>

#include "interfaces/factory.hpp"

namespace tlvst {

class Product final : public mv::Factory2 {
  public:
    mv::Result query(const char* iid, void** out) override;
    uint32_t retainRef() override;
    uint32_t dropRef() override;
    mv::Result vendor(mv::Vendor* info) override;
    int32_t classes() override;
    mv::Result info(int32_t index, mv::Class* info) override;
    mv::Result create(const char* cid, const char* iid, void** out) override;
    mv::Result info2(int32_t index, mv::Class2* info) override;

    std::atomic<int32_t> refCount{1};
};

} // namespace tlvst
