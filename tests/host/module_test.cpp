// The built bundle as a host sees it: loaded with dlopen from a copy in a
// temporary folder, away from the build tree.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/minimal_host.hpp"
#include "host/play.hpp"
#include "interfaces/factory.hpp"
#include "support/command.hpp"
#include "support/threads.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kBundle = TESK_BUNDLE_DIR;
const fs::path kModule = fs::path("Contents") / TESK_BUNDLE_ARCH / "MIRL TESK 1.0.so";

using testing_support::commandOutput;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A copy of the bundle in a fresh temporary folder, removed afterwards.
struct BundleCopy {
    BundleCopy() {
        std::string pattern = (fs::temp_directory_path() / "tesk-host-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        bundle = folder / kBundle.filename();
        fs::copy(kBundle, bundle, fs::copy_options::recursive);
    }
    ~BundleCopy() { fs::remove_all(folder); }
    fs::path folder, bundle;
};

// The process's live threads, from /proc.
using testing_support::settledThreads;
using testing_support::threadCount;

struct Module {
    explicit Module(const fs::path& so) {
        handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        factory = reinterpret_cast<mv::Factory* (*)()>(dlsym(handle, "GetPluginFactory"));
        entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
        bundleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "bundleEntry"));
        bundleExit = reinterpret_cast<bool (*)()>(dlsym(handle, "bundleExit"));
    }
    void* handle = nullptr;
    mv::Factory* (*factory)() = nullptr;
    bool (*entry)(void*) = nullptr;
    bool (*exit)() = nullptr;
    bool (*bundleEntry)(void*) = nullptr;
    bool (*bundleExit)() = nullptr;
};

TEST(Module, ExportsOnlyTheEntryPoints) {
    const std::string table = commandOutput("nm -D --defined-only " + quoted(kBundle / kModule));
    std::set<std::string> names;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.rfind(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    EXPECT_EQ(names, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit",
                                            "bundleEntry", "bundleExit"}))
        << table;
}

TEST(Module, NeedsNothingFromTheBuildTree) {
    const std::string dynamic = commandOutput("readelf -d " + quoted(kBundle / kModule));
    ASSERT_NE(dynamic.find("NEEDED"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("RPATH"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos) << dynamic;
    // The C++ runtime is linked in, so the host's own cannot clash with it.
    EXPECT_EQ(dynamic.find("libstdc++"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("libgcc_s"), std::string::npos) << dynamic;
}

TEST(Module, DescribesItsClassInModuleInfo) {
    const std::string shipped = slurp(kBundle / "Contents" / "Resources" / "moduleinfo.json");
    EXPECT_EQ(shipped, slurp(TESK_MODULEINFO));

    // The description agrees with what the factory reports.
    BundleCopy copy;
    Module module(copy.bundle / kModule);
    ASSERT_NE(module.handle, nullptr) << dlerror();
    mv::Factory* factory = module.factory();
    void* face = nullptr;
    ASSERT_EQ(factory->query(mv::factory2ID, &face), mv::kResultOk);
    auto* factory2 = static_cast<mv::Factory2*>(face);
    mv::Class2 info{};
    ASSERT_EQ(factory2->info2(0, &info), mv::kResultOk);
    mv::Vendor vendor{};
    ASSERT_EQ(factory2->vendor(&vendor), mv::kResultOk);
    char cid[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(cid + 2 * i, 3, "%02X", unsigned(static_cast<unsigned char>(info.cid[i])));
    const std::string expected[] = {
        std::string("\"CID\": \"") + cid + "\"",
        std::string("\"Category\": \"") + info.category + "\"",
        std::string("\"Name\": \"") + info.name + "\"",
        std::string("\"Vendor\": \"") + info.vendor + "\"",
        std::string("\"Vendor\": \"") + vendor.vendor + "\"",
        std::string("\"Version\": \"") + info.version + "\"",
        std::string("\"SDKVersion\": \"") + info.sdkVersion + "\"",
        "\"Instrument\"",
        "\"Sampler\"",
        "\"Class Flags\": " + std::to_string(info.classFlags),
        "\"Cardinality\": " + std::to_string(info.cardinality),
        "\"Unicode\": false",
    };
    for (const std::string& field : expected)
        EXPECT_NE(shipped.find(field), std::string::npos) << field;
    EXPECT_EQ(std::string(info.subCategories), "Instrument|Sampler");
    factory2->dropRef();
    EXPECT_EQ(factory->dropRef(), 0u);
    dlclose(module.handle);
}

TEST(Module, LoadsPlaysAndUnloadsFromAnyFolder) {
    BundleCopy copy;
    const fs::path so = copy.bundle / kModule;
    const int threads = threadCount();
    for (int load = 0; load < 2; ++load) { // a second load starts afresh
        Module module(so);
        ASSERT_NE(module.handle, nullptr) << dlerror();
        ASSERT_TRUE(module.factory && module.entry && module.exit && module.bundleEntry &&
                    module.bundleExit);
        EXPECT_TRUE(module.entry(module.handle));
        EXPECT_TRUE(module.bundleEntry(nullptr));

        mv::Factory* a = module.factory();
        mv::Factory* b = module.factory();
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(a->retainRef(), 2u);
        EXPECT_EQ(a->dropRef(), 1u);
        EXPECT_EQ(b->dropRef(), 0u);
        EXPECT_EQ(a->classes(), 1);
        playInstance(a, 8);
        EXPECT_EQ(a->dropRef(), 0u);
        // The render helpers and the worker stopped with the last instance; the
        // text warm-up that module entry starts ends on its own.
        EXPECT_EQ(settledThreads(threads), threads);

        EXPECT_TRUE(module.bundleExit());
        EXPECT_TRUE(module.exit());
        ASSERT_EQ(dlclose(module.handle), 0);
        // Nothing keeps the module mapped once no instance is alive.
        EXPECT_EQ(dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
}

TEST(Module, RunsManyInstancesAtOnce) {
    BundleCopy copy;
    Module module(copy.bundle / kModule);
    ASSERT_NE(module.handle, nullptr) << dlerror();
    mv::Factory* factory = module.factory();
    std::vector<std::thread> hosts;
    for (int i = 0; i < 8; ++i)
        hosts.emplace_back([factory] { playInstance(factory, 200); });
    for (std::thread& t : hosts)
        t.join();
    EXPECT_EQ(factory->dropRef(), 0u);
    EXPECT_EQ(dlclose(module.handle), 0);
}

} // namespace
