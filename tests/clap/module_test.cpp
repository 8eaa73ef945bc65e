// The built module as a CLAP host sees it: a copy loaded (dlopen, or
// LoadLibraryW on Windows) from a temporary folder, its entry, factory,
// descriptor and extensions, and many instances made and destroyed.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "audiofile/fixture.hpp"
#include "clap_host.hpp"
#include "support/command.hpp"
#include "support/threads.hpp"

namespace {

namespace fs = std::filesystem;

// The tests work on copies of the built module and reach it through four small wrappers, load,
// symbol, unload and loaded, which hide the system's loader. ClapLoaded does the full start for
// each of its tests, from copying to fetching the factory, and undoes it in TearDown. The
// ClapModule tests do without the fixture: one reads the built file's tables, the other repeats
// the whole life cycle itself. Throughout, instances must end before deinit, and deinit must come
// before the unload.
const fs::path kModule = TESK_CLAP_MODULE;
const fs::path kResources = kModule.parent_path() / "MIRL TESK 1.0 Resources";

using testing_support::commandOutput;

// The system's loader: a handle (null on failure), a symbol, and unloading.
#ifdef _WIN32
void* load(const fs::path& module) {
    return LoadLibraryW(module.wstring().c_str());
}
const void* symbol(void* handle, const char* name) {
    // GetProcAddress returns a function pointer, but clap_entry is a data structure, so the
    // address is converted to a plain object pointer.
    return reinterpret_cast<const void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
bool unload(void* handle) {
    return FreeLibrary(static_cast<HMODULE>(handle));
}
bool loaded(const fs::path& module) {
    // This lookup adds no reference to the module, so there is nothing to release afterwards.
    return GetModuleHandleW(module.wstring().c_str()) != nullptr;
}
#else
void* load(const fs::path& module) {
    // RTLD_NOW resolves every symbol at once, so an unresolved one gives a null handle here and
    // not a crash in a later test.
    return dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
}
const void* symbol(void* handle, const char* name) {
    return dlsym(handle, name);
}
bool unload(void* handle) {
    // dlclose reports success as 0, the reverse of FreeLibrary, hence the comparison.
    return dlclose(handle) == 0;
}
bool loaded(const fs::path& module) {
    // RTLD_NOLOAD returns a handle only if the module is already in the process, but that handle
    // counts as a reference. The dlclose gives it back; without it, asking the question would
    // itself keep the module loaded.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}
#endif

using testing_support::settledThreads;
using testing_support::threadCount;

// The module and its resource folder copied into a fresh temporary folder,
// loaded from there and initialised with its path.
class ClapLoaded : public ::testing::Test {
  protected:
    // The order is fixed: the version is checked before init, and the factory is asked for only
    // after init has succeeded. A fatal failure at any step skips the test body.
    void SetUp() override {
        module = folder.path / kModule.filename();
        fs::copy_file(kModule, module);
        fs::copy(kResources, folder.path / kResources.filename(), fs::copy_options::recursive);
        handle = load(module);
        ASSERT_NE(handle, nullptr);
        entry = static_cast<const cl::Entry*>(symbol(handle, "clap_entry"));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(cl::compatible(entry->clap_version));
        ASSERT_TRUE(entry->init(module.string().c_str()));
        factory = static_cast<const cl::Factory*>(entry->get_factory(cl::kPluginFactoryId));
        ASSERT_NE(factory, nullptr);
    }
    // Runs even when SetUp stopped early, so each pointer is checked before use. deinit lies
    // inside the module and has to be called before the unload.
    void TearDown() override {
        if (entry) entry->deinit();
        if (handle) unload(handle);
    }

    // Members outlive TearDown, so the folder object is destroyed only after the module has been
    // unloaded from it.
    fixture::TempDir folder;
    fs::path module;
    void* handle = nullptr;
    const cl::Entry* entry = nullptr;
    const cl::Factory* factory = nullptr;
};

#ifndef _WIN32 // the ELF tables (module_windows_test.cpp reads the VST 3 module's PE tables)
TEST(ClapModule, ExportsOnlyTheEntryAndNeedsNothingFromTheBuildTree) {
    // Lists the dynamic symbols the module defines. The name is what follows the last space of a
    // line, so a line ending in " D clap_entry" yields clap_entry.
    const std::string table = commandOutput("nm -D --defined-only '" + kModule.string() + "'");
    std::set<std::string> names;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);)
        if (const size_t space = line.rfind(' '); space != std::string::npos)
            names.insert(line.substr(space + 1));
    // Comparing whole sets catches both an extra export and a lost entry.
    EXPECT_EQ(names, std::set<std::string>{"clap_entry"}) << table;

    const std::string dynamic = commandOutput("readelf -d '" + kModule.string() + "'");
    // Shows that readelf gave real output; the searches below expect to find nothing and would
    // also pass on an empty string.
    ASSERT_NE(dynamic.find("NEEDED"), std::string::npos) << dynamic;
    // RPATH is not a substring of RUNPATH, so the two tags need a search each. Either could point
    // the loader at folders of the build machine.
    EXPECT_EQ(dynamic.find("RPATH"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("libstdc++"), std::string::npos) << dynamic;
    for (const char* font : {"Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf"})
        EXPECT_TRUE(fs::is_regular_file(kResources / font)) << font;
}
#endif

TEST_F(ClapLoaded, DescribesOneInstrument) {
    // An unknown factory id is answered with null, not with the plugin factory.
    EXPECT_EQ(entry->get_factory("clap.other-factory"), nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    // Index 1 is the first one past the end, as the count is 1.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const cl::Descriptor* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(cl::compatible(d->clap_version));
    EXPECT_STREQ(d->id, "com.mirl.tesk");
    EXPECT_STREQ(d->name, "MIRL TESK 1.0");
    EXPECT_STREQ(d->vendor, "MIRL");
    EXPECT_STREQ(d->version, "1.0");
    // These texts may be empty, but they must not be null.
    for (const char* text : {d->url, d->manual_url, d->support_url, d->description})
        EXPECT_NE(text, nullptr);
    std::vector<std::string> features;
    // The feature list has no length; a null pointer ends it.
    for (const char* const* f = d->features; *f; ++f)
        features.push_back(*f);
    // Compared as a vector, so the order of the features counts as well as their presence.
    EXPECT_EQ(features, (std::vector<std::string>{"instrument", "sampler", "granular", "stereo"}));
}

TEST_F(ClapLoaded, MakesInstancesOnlyForItsIdAndA1xHost) {
    chost::Host host;
    // One thing is wrong in each call: an unknown id, no id, then no host with the right id.
    EXPECT_EQ(factory->create_plugin(factory, &host.record, "com.mirl.other"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, &host.record, nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, "com.mirl.tesk"), nullptr);
    // The id is now correct and the host record present, so only the 0.9.0 version can cause the
    // refusal.
    host.record.clap_version = {0, 9, 0};
    EXPECT_EQ(factory->create_plugin(factory, &host.record, "com.mirl.tesk"), nullptr);
}

TEST_F(ClapLoaded, OffersItsExtensionsPortsLatencyAndTail) {
    chost::Host host;
    chost::Instance p(factory, host);
    ASSERT_NE(p.plugin, nullptr);
    // The Instance helper has already initialised the plugin, so this call is the second.
    EXPECT_FALSE(p.plugin->init(p.plugin)) << "a second init";
    for (const char* id : {cl::kAudioPortsId, cl::kNotePortsId, cl::kParamsId, cl::kStateId,
                           cl::kLatencyId, cl::kTailId})
        EXPECT_NE(p.plugin->get_extension(p.plugin, id), nullptr) << id;
    // The gui, and what runs it on Linux: Windows' window runs on its own messages.
    EXPECT_NE(p.plugin->get_extension(p.plugin, cl::kGuiId), nullptr);
    // The loop is shared by both systems and only the expectation differs: null on Windows, an
    // extension elsewhere.
    for (const char* id : {cl::kTimerSupportId, cl::kPosixFdSupportId})
#ifdef _WIN32
        EXPECT_EQ(p.plugin->get_extension(p.plugin, id), nullptr) << id;
#else
        EXPECT_NE(p.plugin->get_extension(p.plugin, id), nullptr) << id;
#endif
    EXPECT_EQ(p.plugin->get_extension(p.plugin, "clap.voice-info"), nullptr);

    const auto* audio = p.face<cl::PluginAudioPorts>(cl::kAudioPortsId);
    EXPECT_EQ(audio->count(p.plugin, true), 0u);
    ASSERT_EQ(audio->count(p.plugin, false), 1u);
    cl::AudioPortInfo port{};
    // Both lookups are out of range: there is no input port at all, and output index 1 lies past
    // the single output.
    EXPECT_FALSE(audio->get(p.plugin, 0, true, &port));
    EXPECT_FALSE(audio->get(p.plugin, 1, false, &port));
    ASSERT_TRUE(audio->get(p.plugin, 0, false, &port));
    EXPECT_STREQ(port.name, "MIRL TESK 1.0 Stereo");
    EXPECT_EQ(port.channel_count, 2u);
    EXPECT_STREQ(port.port_type, cl::kPortStereo);
    EXPECT_EQ(port.flags, cl::kAudioPortIsMain | cl::kAudioPortSupports64Bits);
    // With no input port there is nothing for the output to share a buffer with.
    EXPECT_EQ(port.in_place_pair, cl::kInvalidId);

    const auto* notes = p.face<cl::PluginNotePorts>(cl::kNotePortsId);
    // Notes only come in, the mirror image of the audio ports above.
    EXPECT_EQ(notes->count(p.plugin, false), 0u);
    ASSERT_EQ(notes->count(p.plugin, true), 1u);
    cl::NotePortInfo note{};
    ASSERT_TRUE(notes->get(p.plugin, 0, true, &note));
    EXPECT_STREQ(note.name, "MIDI In");
    EXPECT_EQ(note.supported_dialects, cl::kNoteDialectClap | cl::kNoteDialectMidi);
    EXPECT_EQ(note.preferred_dialect, cl::kNoteDialectClap);

    EXPECT_EQ(p.face<cl::PluginLatency>(cl::kLatencyId)->get(p.plugin), 0u);
    EXPECT_EQ(p.face<cl::PluginTail>(cl::kTailId)->get(p.plugin), 4096u);

    // Zero, a rate too low, a rate too high, and NaN, which makes every ordered comparison false
    // and so can slip through a plain range test.
    for (double rate : {0.0, 4000.0, 1e7, std::nan("")})
        EXPECT_FALSE(p.plugin->activate(p.plugin, rate, 1, 512)) << rate;
    // Activating after four refusals shows that a refused rate leaves the instance usable.
    EXPECT_TRUE(p.activate(44100));
}

TEST_F(ClapLoaded, AHundredInstancesComeAndGoLeavingNoThreads) {
    // Counted before the first instance exists, so any thread an instance leaves behind raises the
    // later count.
    const int before = threadCount();
    chost::Host host;
    for (int i = 0; i < 100; ++i) {
        // Lives for one pass of the loop, so the hundred instances follow one another and never
        // overlap.
        chost::Instance p(factory, host);
        ASSERT_NE(p.plugin, nullptr);
        ASSERT_TRUE(p.activate(44100));
        chost::Block block(256);
        const cl::TransportEvent t = chost::playing(128, 0);
        ASSERT_EQ(p.process(block, nullptr, nullptr, &t), cl::kProcessContinue);
        EXPECT_FALSE(p.save().empty());
    }
    EXPECT_EQ(settledThreads(before), before);
}

// Loaded, played and unloaded again and again: every thread of ours ends with
// the last instance, and nothing keeps the module loaded. A hundred times on
// Windows, where a thread joined under the loader's lock would hang the unload;
// a few elsewhere (under emulation each load takes most of a second).
#ifdef _WIN32
constexpr int kLoads = 100;
#else
constexpr int kLoads = 3;
#endif

TEST(ClapModule, LoadsPlaysAndUnloadsAgainAndAgain) {
    fixture::TempDir folder;
    // Only the module is copied here, without its resource folder: making an instance and playing
    // must work without the fonts.
    const fs::path module = folder.path / kModule.filename();
    fs::copy_file(kModule, module);
    const int before = threadCount();
    chost::Host host;
    for (int load = 0; load < kLoads; ++load) {
        // The loop counter is also called load and hides the function, so the call needs the
        // leading ::.
        void* handle = ::load(module);
        ASSERT_NE(handle, nullptr) << load;
        const auto* entry = static_cast<const cl::Entry*>(symbol(handle, "clap_entry"));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->init(module.string().c_str()));
        const auto* factory =
            static_cast<const cl::Factory*>(entry->get_factory(cl::kPluginFactoryId));
        {
            // The inner block ends the instance before deinit, as the entry must outlive what its
            // factory made.
            chost::Instance p(factory, host);
            ASSERT_NE(p.plugin, nullptr);
            ASSERT_TRUE(p.activate(44100));
            chost::Block block(256);
            const cl::TransportEvent t = chost::playing(128, 0);
            ASSERT_EQ(p.process(block, nullptr, nullptr, &t), cl::kProcessContinue);
        }
        entry->deinit();
        // Checked before the unload: a thread still running the module's code would crash the
        // process once that code is unmapped.
        EXPECT_EQ(settledThreads(before), before) << "load " << load;
        ASSERT_TRUE(unload(handle));
        // A successful unload only says that a reference was dropped. This asks whether the module
        // has really left the process; if it stayed, the next pass would reuse it and not load it
        // afresh.
        ASSERT_FALSE(loaded(module)) << "load " << load;
    }
}

} // namespace
