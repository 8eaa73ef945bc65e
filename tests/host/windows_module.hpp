#pragma once
// The built VST 3 module as a Windows host loads it: LoadLibraryW and its
// three entry points, and an instance wired as hosts wire one.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/minimal_host.hpp"
#include "interfaces/factory.hpp"
#include "interfaces/processor.hpp"

namespace host {

const std::filesystem::path kWindowsModule =
    std::filesystem::path("Contents") / "x86_64-win" / "MIRL TESK 1.0.vst3";

// The bundle copied into a temporary folder of this process's own, away from
// the build tree (or beside another copy: several copies of a module may be loaded).
struct BundleCopy {
    explicit BundleCopy(const std::filesystem::path& built, const std::string& tag = "") {
        folder = std::filesystem::temp_directory_path() /
                 ("tesk-host-" + std::to_string(GetCurrentProcessId()) + tag);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        bundle = folder / built.filename();
        std::filesystem::copy(built, bundle, std::filesystem::copy_options::recursive);
    }
    // Removed as far as it can be. Not with remove_all, which loops for ever
    // under Wine on a folder that holds a file still open (deleted, pending).
    ~BundleCopy() {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::vector<fs::path> folders;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_directory(ec))
                folders.push_back(it->path());
            else
                fs::remove(it->path(), ec);
        for (auto f = folders.rbegin(); f != folders.rend(); ++f)
            fs::remove(*f, ec);
        fs::remove(folder, ec);
    }
    BundleCopy(const BundleCopy&) = delete;
    BundleCopy& operator=(const BundleCopy&) = delete;
    std::filesystem::path folder, bundle;
};

struct Module {
    explicit Module(const std::filesystem::path& dll)
        : handle(LoadLibraryW(dll.wstring().c_str())) {
        if (!handle) return;
        factory = reinterpret_cast<mv::Factory* (*)()>(
            reinterpret_cast<void*>(GetProcAddress(handle, "GetPluginFactory")));
        init = reinterpret_cast<bool (*)()>(
            reinterpret_cast<void*>(GetProcAddress(handle, "InitDll")));
        exit = reinterpret_cast<bool (*)()>(
            reinterpret_cast<void*>(GetProcAddress(handle, "ExitDll")));
    }
    HMODULE handle;
    mv::Factory* (*factory)() = nullptr;
    bool (*init)() = nullptr;
    bool (*exit)() = nullptr;
};

// An instance as a host makes one: the component initialised with the host's
// context, the controller found on the same object (no separate class, so
// nothing to connect), the host's handler set, the component's state handed
// to the controller, then set up and active.
struct Wired {
    explicit Wired(mv::Factory* factory) {
        void* out = nullptr;
        if (factory->create(mv::cid, mv::componentID, &out) != mv::kResultOk || !out) return;
        component = static_cast<mv::Component*>(out);
        initialized = component->init(&context) == mv::kResultOk;
        char cid[16];
        single = component->controlID(cid) != mv::kResultOk;
        if (component->query(mv::controllerID, &out) == mv::kResultOk)
            controller = static_cast<mv::Controller*>(out);
        if (component->query(mv::processorID, &out) == mv::kResultOk)
            processor = static_cast<mv::Processor*>(out);
        if (!controller || !processor) return;
        controller->handler(&handler);
        synced = sync();
        mv::Setup setup{0, mv::kSample32, 512, 48000};
        active =
            processor->setup(&setup) == mv::kResultOk && component->activate(1) == mv::kResultOk;
    }
    ~Wired() {
        if (active) component->activate(0);
        if (controller) {
            controller->handler(nullptr);
            controller->dropRef();
        }
        if (processor) processor->dropRef();
        if (!component) return;
        component->terminate();
        EXPECT_EQ(component->dropRef(), 0u) << "the host's last reference frees the instance";
    }
    Wired(const Wired&) = delete;
    Wired& operator=(const Wired&) = delete;

    bool ready() const { return component && initialized && controller && synced && active; }

    // setComponentState with what getState gives.
    bool sync() {
        Stream stream;
        if (component->store(&stream) != mv::kResultOk) return false;
        return controller->componentData(&stream) == mv::kResultOk;
    }
    std::vector<uint8_t> state() const {
        Stream stream(1 << 20);
        return component->store(&stream) == mv::kResultOk ? stream.bytes : std::vector<uint8_t>{};
    }
    // The component's references (one counted by the call itself taken off).
    int references() const {
        component->retainRef();
        return int(component->dropRef());
    }

    Counted<mv::Object> context; // the host's
    Handler handler{true};
    mv::Component* component = nullptr;
    mv::Controller* controller = nullptr;
    mv::Processor* processor = nullptr;
    bool initialized = false, single = false, synced = false, active = false;
};

} // namespace host
