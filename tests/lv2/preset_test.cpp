// The factory bank as lilv finds it in the bundle, and a preset loaded over a
// sample of the user's: the sample stays, and the loop is the one tesk renders.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include <lv2/presets/presets.h>

#include "engine/bank.hpp"
#include "engine/probe.hpp"
#include "engine/render.hpp"
#include "instrument/preset_files.hpp"
#include "lv2/plugin.hpp"
#include "lv2_host.hpp"
#include "support/presets.hpp"
#include "support/samples.hpp"

namespace {

// lilv's handle is the pointer the plug-in's own instantiate returned, so the cast holds as long
// as the bundle's binary and this test agree on the layout of tllv2::Plugin. The reference points
// into the plug-in and dies with the instance.
tl::Engine& engineOf(lv2host::Instance& i) {
    return static_cast<tllv2::Plugin*>(lilv_instance_get_handle(i.instance))->engine;
}

// Port values as lilv hands them to the host: into the instance's control buffers.
void setPort(const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
    auto* i = static_cast<lv2host::Instance*>(user);
    if (size != sizeof(float)) return;
    const float v = *static_cast<const float*>(value);
    // The value goes no further than the control buffer, mix at index 0 and level at index 1, so
    // the engine cannot take it up before the next run. Other symbols are dropped.
    if (std::strcmp(symbol, "mix") == 0) i->controls[0] = v;
    if (std::strcmp(symbol, "level") == 0) i->controls[1] = v;
}

} // namespace

TEST(Lv2Presets, TheBundleListsTheBank) {
    lv2host::World world;
    ASSERT_NE(world.plugin, nullptr);
    LilvNode* kind = lilv_new_uri(world.world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world.world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(world.plugin, kind);
    std::set<std::string> found, expected;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // The label stands in the preset's own file, which lilv leaves unread until the resource
        // is loaded; without this call the lookup below could come back null.
        lilv_world_load_resource(world.world, preset);
        LilvNode* name = lilv_world_get(world.world, preset, label, nullptr);
        ASSERT_NE(name, nullptr) << lilv_node_as_uri(preset);
        found.insert(lilv_node_as_string(name));
        lilv_node_free(name);
    }
    for (const tl::Preset& p : tl::bank())
        expected.insert(p.name);
    EXPECT_EQ(found, expected);
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(kind);
}

TEST(Lv2Presets, AFactoryPresetKeepsTheSample) {
    lv2host::World world;
    lv2host::Urids urids;
    lv2host::Instance instance(world, urids, 48000, 512);
    ASSERT_NE(instance.instance, nullptr);
    tl::Engine& engine = engineOf(instance);
    const tl::SourceRef sample = testing_support::voiceLike();
    // The sample is in place and settled before the preset is restored, so that playsOver at the
    // end can tell a kept sample from a replaced one.
    engine.install(sample);
    instance.run(512);
    ASSERT_TRUE(tl::settle(engine));

    const tl::Preset& p = tl::bank()[13];
    LilvNode* uri = lilv_new_uri(world.world, tli::lv2PresetURI(p).c_str());
    lilv_world_load_resource(world.world, uri); // as hosts do: the preset's own file
    LilvState* state = lilv_state_new_from_world(world.world, &urids.map, uri);
    lilv_node_free(uri);
    ASSERT_NE(state, nullptr);
    lilv_state_restore(state, instance.instance, setPort, &instance, 0, nullptr);
    lilv_state_free(state);
    // The restore has put mix and level into the control buffers; this run carries them to the
    // engine's cells compared below.
    instance.run(512);
    ASSERT_TRUE(tl::settle(engine));

    EXPECT_TRUE(engine.snapshot().undoable);
    EXPECT_EQ(engine.mix.load(), p.mix);
    EXPECT_NEAR(engine.level.load(), p.level, 1e-6);
    EXPECT_TRUE(testing_support::playsOver(engine, p.patch, sample));
}
