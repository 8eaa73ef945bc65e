// The built bundle as a Windows host sees it: the DLL loaded with LoadLibraryW
// from a copy in a temporary folder, away from the build tree.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host/play.hpp"
#include "host/windows_module.hpp"
#include "instrument/params.hpp"
#include "interfaces/factory.hpp"
#include "support/saved_state.hpp"
#include "support/threads.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kBundle = TESK_BUNDLE_DIR;
const fs::path kModule = host::kWindowsModule;
using host::Module;
using BundleCopy = host::BundleCopy;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The PE headers' directory `entry` of a loaded module.
template <typename T> const T* directory(HMODULE module, int entry) {
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& d = nt->OptionalHeader.DataDirectory[entry];
    return d.VirtualAddress ? reinterpret_cast<const T*>(base + d.VirtualAddress) : nullptr;
}

TEST(WindowsModule, ExportsOnlyTheEntryPointsAndImportsOnlySystemLibraries) {
    BundleCopy copy(kBundle);
    Module module(copy.bundle / kModule);
    ASSERT_NE(module.handle, nullptr) << GetLastError();
    const auto* base = reinterpret_cast<const char*>(module.handle);

    const auto* exports =
        directory<IMAGE_EXPORT_DIRECTORY>(module.handle, IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(exports, nullptr);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::set<std::string> exported;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        exported.insert(base + names[i]);
    EXPECT_EQ(exported, (std::set<std::string>{"ExitDll", "GetPluginFactory", "InitDll"}));

    // The C++ runtime and the thread library are linked in: every library the
    // module needs is one of the system's.
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const auto* imports =
        directory<IMAGE_IMPORT_DESCRIPTOR>(module.handle, IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(imports, nullptr);
    int count = 0;
    for (const auto* i = imports; i->Name; ++i, ++count) {
        const std::string name = base + i->Name;
        if (name.rfind("api-ms-win-", 0) == 0) continue; // the system's API sets
        EXPECT_TRUE(fs::exists(fs::path(system) / name)) << name;
    }
    EXPECT_GT(count, 0);
    FreeLibrary(module.handle);
}

TEST(WindowsModule, DescribesItsClassWithCOMOrderedIds) {
    EXPECT_TRUE(fs::exists(kBundle / "Contents" / "Resources" / "moduleinfo.json"));
    const std::string shipped = slurp(kBundle / "Contents" / "Resources" / "moduleinfo.json");
    EXPECT_NE(shipped.find("\"CID\": \"9265704C544C4581B19A65700189D336\""), std::string::npos);

    BundleCopy copy(kBundle);
    Module module(copy.bundle / kModule);
    ASSERT_NE(module.handle, nullptr) << GetLastError();
    mv::Factory* factory = module.factory();
    ASSERT_NE(factory, nullptr);
    mv::Class info{};
    ASSERT_EQ(factory->info(0, &info), mv::kResultOk);
    // The class id as a GUID lays it out in memory.
    const GUID cid = {0x9265704C, 0x544C, 0x4581, {0xB1, 0x9A, 0x65, 0x70, 0x01, 0x89, 0xD3, 0x36}};
    EXPECT_EQ(std::memcmp(info.cid, &cid, sizeof cid), 0);
    // FUnknown's id is IUnknown's, as COM has it.
    const GUID unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    EXPECT_EQ(std::memcmp(mv::rootID.bytes, &unknown, sizeof unknown), 0);
    void* out = nullptr;
    EXPECT_EQ(factory->create(info.cid, mv::componentID, &out), mv::kResultOk);
    ASSERT_NE(out, nullptr);
    static_cast<mv::Object*>(out)->dropRef();
    EXPECT_EQ(factory->query(mv::processorID, &out), mv::kNoInterface);
    EXPECT_EQ(factory->dropRef(), 0u);
    FreeLibrary(module.handle);
}

// One object is component and controller (no class of its own, nothing to
// connect); the controller takes the component's state, and what the component
// saves reads back with the instrument's own reader and restores elsewhere.
TEST(WindowsModule, WiresAsAHostWiresItAndItsStateReadsBack) {
    Module module(kBundle / kModule);
    ASSERT_NE(module.handle, nullptr) << GetLastError();
    ASSERT_TRUE(module.init && module.init());
    mv::Factory* factory = module.factory();
    ASSERT_NE(factory, nullptr);
    {
        host::Wired from(factory);
        ASSERT_TRUE(from.ready());
        EXPECT_TRUE(from.single);
        EXPECT_EQ(from.controller->assign(tli::kMix, 0.25), mv::kResultOk);
        const std::vector<uint8_t> bytes = from.state();
        testing_support::StateReader reader;
        const auto saved = reader.read(bytes);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->mix, 0.25);
        EXPECT_EQ(saved->patch.tempo, tl::Patch().tempo);
        EXPECT_EQ(saved->patch.seed, tl::Patch().seed);

        host::Wired to(factory);
        ASSERT_TRUE(to.ready());
        host::Stream stream;
        stream.bytes = bytes;
        ASSERT_EQ(to.component->restore(&stream), mv::kResultOk);
        ASSERT_TRUE(to.sync());
        EXPECT_EQ(to.controller->value(tli::kMix), 0.25);
        EXPECT_EQ(to.state(), bytes);
    }
    EXPECT_EQ(factory->dropRef(), 0u);
    EXPECT_TRUE(module.exit());
    FreeLibrary(module.handle);
}

// Loaded, played and freed 100 times: every thread of ours ends with the last
// instance, and nothing keeps the module loaded.
TEST(WindowsModule, LoadsPlaysAndUnloadsAHundredTimes) {
    BundleCopy copy(kBundle);
    const fs::path dll = copy.bundle / kModule;
    const int threads = testing_support::threadCount();
    for (int load = 0; load < 100; ++load) {
        Module module(dll);
        ASSERT_NE(module.handle, nullptr) << GetLastError();
        ASSERT_TRUE(module.factory && module.init && module.exit);
        EXPECT_TRUE(module.init());
        mv::Factory* factory = module.factory();
        ASSERT_NE(factory, nullptr);
        playInstance(factory, 2);
        EXPECT_EQ(factory->dropRef(), 0u);
        EXPECT_EQ(testing_support::settledThreads(threads), threads) << "load " << load;
        EXPECT_TRUE(module.exit());
        ASSERT_TRUE(FreeLibrary(module.handle));
        ASSERT_EQ(GetModuleHandleW(dll.wstring().c_str()), nullptr) << "load " << load;
    }
}

} // namespace
