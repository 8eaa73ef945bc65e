#pragma once
// The class factory a module hands out, and its information records.
#include "interfaces/base.hpp"

namespace mv {

// PFactoryInfo
struct Vendor {
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

// PClassInfo
struct Class {
    char cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};

// PClassInfo2
struct Class2 {
    char cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

constexpr int32_t kManyInstances = 0x7FFFFFFF;

static_assert(sizeof(Vendor) == 452 && offsetof(Vendor, flags) == 448);
static_assert(sizeof(Class) == 116 && offsetof(Class, name) == 52);
static_assert(sizeof(Class2) == 440 && offsetof(Class2, classFlags) == 116 &&
              offsetof(Class2, subCategories) == 120 && offsetof(Class2, sdkVersion) == 376);

// IPluginFactory
class Factory : public Object {
  public:
    virtual Result vendor(Vendor* info) = 0;                                 // getFactoryInfo
    virtual int32_t classes() = 0;                                           // countClasses
    virtual Result info(int32_t index, Class* info) = 0;                     // getClassInfo
    virtual Result create(const char* cid, const char* iid, void** out) = 0; // createInstance
};

// IPluginFactory2
class Factory2 : public Factory {
  public:
    virtual Result info2(int32_t index, Class2* info) = 0; // getClassInfo2
};

} // namespace mv
