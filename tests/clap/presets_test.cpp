// The factory bank as a CLAP host's preset browser walks it, and presets
// loaded by location over a sample of the user's: the sample stays, and the
// loop is the one tesk renders from the preset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "clap/abi/presets.hpp"
#include "clap/instance.hpp"
#include "clap/presets.hpp"
#include "clap/product.hpp"
#include "clap_host.hpp"
#include "engine/bank.hpp"
#include "engine/probe.hpp"
#include "engine/render.hpp"
#include "instrument/preset_files.hpp"
#include "support/presets.hpp"
#include "support/samples.hpp"

namespace {

// What an indexer is told, in order.
struct Walk {
    // Each callback appends here as it is called, so comparing a whole vector also catches a
    // missing, repeated or misplaced call.
    std::vector<std::string> filetypes, locations, soundpacks, errors;
    struct Found {
        std::string name, key, soundpack;
        std::vector<std::string> features, plugins;
        uint32_t flags = 0;
    };
    std::vector<Found> presets;

    // The callbacks are lambdas without captures, since they must convert to plain function
    // pointers. Their only way back to the results is indexer_data, which holds this Walk's own
    // address: a copied or moved Walk would still send its calls to the first one.
    cl::PresetIndexer indexer{
        cl::kVersion,
        "tests",
        "",
        "",
        "1",
        this,
        [](const cl::PresetIndexer* i, const cl::PresetFiletype* t) {
            of(i).filetypes.push_back(t->file_extension);
            return true;
        },
        [](const cl::PresetIndexer* i, const cl::PresetLocation* l) {
            // Recorded as the kind, a space and the path, with "-" for a null path: a location of
            // kind 1 without a path becomes "1 -".
            of(i).locations.push_back(std::to_string(l->kind) + " " +
                                      (l->location ? l->location : "-"));
            return true;
        },
        [](const cl::PresetIndexer* i, const cl::PresetSoundpack* s) {
            of(i).soundpacks.push_back(s->id);
            return true;
        },
        [](const cl::PresetIndexer*, const char*) -> const void* { return nullptr; }};
    // The calls build one preset at a time: the name-and-key callback opens an entry, and those
    // for plugin, soundpack, flags and features write to the last one opened. One of these
    // arriving before any preset is begun would call back() on an empty vector.
    cl::PresetMetadataReceiver receiver{
        this,
        [](const cl::PresetMetadataReceiver* r, int32_t, const char* message) {
            of(r).errors.push_back(message);
        },
        [](const cl::PresetMetadataReceiver* r, const char* name, const char* key) {
            // Name and key may be null, and a std::string must not be built from a null pointer,
            // so null is kept as an empty string.
            of(r).presets.push_back({name ? name : "", key ? key : "", "", {}, {}, 0});
            return true;
        },
        [](const cl::PresetMetadataReceiver* r, const cl::UniversalPluginId* id) {
            of(r).presets.back().plugins.push_back(std::string(id->abi) + ":" + id->id);
        },
        [](const cl::PresetMetadataReceiver* r, const char* pack) {
            of(r).presets.back().soundpack = pack;
        },
        [](const cl::PresetMetadataReceiver* r, uint32_t flags) {
            of(r).presets.back().flags = flags;
        },
        [](const cl::PresetMetadataReceiver*, const char*) {},
        [](const cl::PresetMetadataReceiver*, const char*) {},
        [](const cl::PresetMetadataReceiver*, cl::Timestamp, cl::Timestamp) {},
        [](const cl::PresetMetadataReceiver* r, const char* feature) {
            of(r).presets.back().features.push_back(feature);
        },
        [](const cl::PresetMetadataReceiver*, const char*, const char*) {}};

    static Walk& of(const cl::PresetIndexer* i) { return *static_cast<Walk*>(i->indexer_data); }
    static Walk& of(const cl::PresetMetadataReceiver* r) {
        return *static_cast<Walk*>(r->receiver_data);
    }
};

// Looked up by id just as a host would do it. A null result survives the cast, so the caller
// asserts on it before use.
const cl::PresetDiscoveryFactory* discovery() {
    return static_cast<const cl::PresetDiscoveryFactory*>(
        tlclap::factoryOf(cl::kPresetDiscoveryFactoryId));
}

// Binary mode keeps the bytes as they are, without newline translation. The stream is a temporary
// that closes at the end of its statement, so the file is complete before its path is returned.
std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

} // namespace

TEST(ClapPresets, TheDiscoveryWalkIndexesTheBank) {
    const cl::PresetDiscoveryFactory* f = discovery();
    ASSERT_NE(f, nullptr);
    // Both ids must give the same object, not merely an equal one.
    EXPECT_EQ(tlclap::factoryOf(cl::kPresetDiscoveryFactoryCompatId), f);
    ASSERT_EQ(f->count(f), 1u);
    const cl::PresetProviderDescriptor* d = f->get_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(f->get_descriptor(f, 1), nullptr);

    Walk walk;
    // An id that no descriptor carries gets no provider.
    EXPECT_EQ(f->create(f, &walk.indexer, "com.other"), nullptr);
    const cl::PresetProvider* p = f->create(f, &walk.indexer, d->id);
    ASSERT_NE(p, nullptr);
    // The three lists below are checked before any metadata is asked for, so init itself has to
    // declare them.
    ASSERT_TRUE(p->init(p));
    EXPECT_EQ(walk.filetypes, std::vector<std::string>{"xtl"});
    EXPECT_EQ(walk.locations, std::vector<std::string>{"1 -"});
    EXPECT_EQ(walk.soundpacks, std::vector<std::string>{tlclap::kSoundpackId});

    ASSERT_TRUE(p->get_metadata(p, cl::kPresetLocationPlugin, nullptr, &walk.receiver));
    // An assertion that stops the test, because the loop uses the walk's index on the bank and a
    // longer walk would read past its end.
    ASSERT_EQ(walk.presets.size(), tl::bank().size());
    for (size_t i = 0; i < walk.presets.size(); ++i) {
        const tl::Preset& b = tl::bank()[i];
        const Walk::Found& w = walk.presets[i];
        EXPECT_EQ(w.name, b.name);
        EXPECT_EQ(w.key, tl::presetKey(b));
        EXPECT_EQ(w.soundpack, tlclap::kSoundpackId);
        EXPECT_EQ(w.flags, uint32_t(cl::kPresetFactoryContent));
        EXPECT_EQ(w.plugins, std::vector<std::string>{"clap:com.mirl.tesk"});
        // Exact and in order: "instrument" first, then the name of the patch's mode, and nothing
        // more.
        EXPECT_EQ(w.features, (std::vector<std::string>{"instrument", tl::modes[b.patch.mode]}));
    }

    // A file of the user's is one preset; anything else is not ours.
    walk.presets.clear();
    const std::string mine = writeFile("mine.xtl", tli::presetStream(tl::Patch{}, 1, 0.5));
    EXPECT_TRUE(p->get_metadata(p, cl::kPresetLocationFile, mine.c_str(), &walk.receiver));
    ASSERT_EQ(walk.presets.size(), 1u);
    EXPECT_EQ(walk.presets[0].flags, uint32_t(cl::kPresetUserContent));
    // The name ends in .xtl like the accepted file's, so the refusal has to come from the content.
    // The one error counted below covers the whole walk: the bank and the valid file reported
    // none.
    const std::string other = writeFile("other.xtl", {'R', 'I', 'F', 'F'});
    EXPECT_FALSE(p->get_metadata(p, cl::kPresetLocationFile, other.c_str(), &walk.receiver));
    EXPECT_EQ(walk.errors.size(), 1u);
    p->destroy(p);
}

TEST(ClapPresets, LoadingByLocationKeepsTheSample) {
    chost::Host host;
    chost::Instance p(&tlclap::factory, host);
    ASSERT_NE(p.plugin, nullptr);
    const auto* load = p.face<cl::PluginPresetLoad>(cl::kPresetLoadId);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(p.face<cl::PluginPresetLoad>(cl::kPresetLoadCompatId), load);
    tl::Engine& engine = tlclap::Instance::of(p.plugin).engine;
    const tl::SourceRef sample = testing_support::voiceLike();
    // Installed once, before both loads. Each case then compares against this same sample, so a
    // load that replaced it would fail.
    engine.install(sample);
    ASSERT_TRUE(tl::settle(engine));

    // Has to be the preset whose key is "deep-current", which the first case loads by.
    const tl::Preset& factory = tl::bank()[2];
    tl::Patch own = tl::bank()[17].patch;
    own.bars = 1;
    // The second case keeps a pointer into this string, so it must outlive the loop.
    const std::string file = writeFile("own.xtl", tli::presetStream(own, 0.5, 0.5));
    struct Case {
        uint32_t kind;
        const char* location;
        const char* key;
        tl::Patch patch;
    } cases[] = {
        {cl::kPresetLocationPlugin, nullptr, "deep-current", factory.patch},
        {cl::kPresetLocationFile, file.c_str(), nullptr, own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(load->from_location(p.plugin, c.kind, c.location, c.key));
        ASSERT_TRUE(tl::settle(engine));
        EXPECT_TRUE(testing_support::playsOver(engine, c.patch, sample));
    }
    // Read after the loop, so it shows the mix left by the file, which is loaded last.
    EXPECT_EQ(engine.mix.load(), 0.5);

    // Taken before the two refused loads and compared after them: a failed load must not ask the
    // engine for anything.
    const uint64_t revision = engine.requested.load();
    EXPECT_FALSE(load->from_location(p.plugin, cl::kPresetLocationPlugin, nullptr, "nothing"));
    EXPECT_FALSE(load->from_location(p.plugin, cl::kPresetLocationFile, "/no/such/file", nullptr));
    EXPECT_EQ(engine.requested.load(), revision);
}
