// The host parameters through the params extension: their table, texts like
// the VST 3 face's, host values, and the panel's gestures on their way out.
#include <gtest/gtest.h>

#include <cmath>

#include "clap/instance.hpp"
#include "clap/product.hpp"
#include "clap_host.hpp"
#include "host/minimal_host.hpp"

namespace {

using chost::Host;
using chost::Instance;

// Works because these tests use tlclap::factory directly, linked into the test, and not a module
// loaded at run time. The reference is good for as long as p lives.
tlclap::Instance& faceOf(const Instance& p) {
    return tlclap::Instance::of(p.plugin);
}

// The table's order is the index order the host sees, with ids running on from 100. Hosts store
// automation by id, so a changed id or flag breaks saved projects.
TEST(ClapParams, DescribesTheFourHostParameters) {
    Host host;
    Instance p(&tlclap::factory, host);
    const cl::PluginParams* params = p.params();
    ASSERT_EQ(params->count(p.plugin), 4u);
    struct Row {
        cl::Id id;
        const char* name;
        double defaultValue;
        uint32_t flags;
    };
    const uint32_t automatable = cl::kParamIsAutomatable, stepped = cl::kParamIsStepped;
    const Row rows[] = {
        {100, "Dry/Wet", 1.0, automatable},
        {101, "Output", 0.78, automatable},
        {102, "Host Play", 0.0, automatable | stepped},
        {103, "Bypass", 0.0, automatable | stepped | cl::kParamIsBypass},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        cl::ParamInfo info{};
        ASSERT_TRUE(params->get_info(p.plugin, i, &info));
        EXPECT_EQ(info.id, rows[i].id);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.flags, rows[i].flags) << rows[i].name;
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, 1.0);
        EXPECT_EQ(info.default_value, rows[i].defaultValue);
        // Starts outside the range 0 to 1, so a get_value that returns true without writing is
        // caught.
        double value = -1;
        ASSERT_TRUE(params->get_value(p.plugin, info.id, &value));
        EXPECT_EQ(value, rows[i].defaultValue);
    }
    // Index 4 is one past the last row. Ids 99 and 104 are the nearest neighbours of the valid
    // range 100 to 103.
    cl::ParamInfo info{};
    EXPECT_FALSE(params->get_info(p.plugin, 4, &info));
    double value = 0;
    EXPECT_FALSE(params->get_value(p.plugin, 99, &value));
    EXPECT_FALSE(params->get_value(p.plugin, 104, &value));
}

// The VST 3 unit serves as the oracle: each value is formatted and each text parsed by both faces,
// so no expected strings are listed here and a change of format has to reach both.
TEST(ClapParams, TextsAreTheVst3FacesBothWays) {
    Host host;
    Instance p(&tlclap::factory, host);
    host::UnitRef unit;
    const cl::PluginParams* params = p.params();
    // Values outside 0 to 1 and NaN are included on purpose: value_to_text must succeed for them
    // too, with the text the other face gives.
    const double values[] = {0, 0.001, 0.25, 0.4999, 0.5, 0.78, 1, 1.5, -1, std::nan("")};
    const char* texts[] = {"50",  "33.3", "-6.02", "0",   "-200", "On", "Off", "on",
                           "abc", "",     "1e3",   "12x", "-inf", "nan", " 7"};
    for (cl::Id id = 100; id <= 103; ++id) {
        for (double v : values) {
            char16_t wide[128] = {};
            ASSERT_EQ(unit->format(id, v, wide), mv::kResultOk);
            char text[64] = {};
            ASSERT_TRUE(params->value_to_text(p.plugin, id, v, text, sizeof text));
            EXPECT_EQ(text, host::narrowed(wide)) << id << " " << v;

            // The text reads back as a value with the same text.
            double back = -1;
            // Only the texts are compared after the round trip, not back with v, since a text may
            // hold fewer digits than the value.
            ASSERT_TRUE(params->text_to_value(p.plugin, id, text, &back)) << text;
            char again[64] = {};
            ASSERT_TRUE(params->value_to_text(p.plugin, id, back, again, sizeof again));
            EXPECT_STREQ(again, text);
        }
        for (const char* text : texts) {
            double expected = -1, got = -1;
            // Whether a text is valid for this id is decided by the other face's parser. The two
            // values are compared just when it accepts the text, as a refused one leaves nothing
            // to compare.
            const bool known = unit->parse(id, host::wide(text).c_str(), &expected) == mv::kResultOk;
            EXPECT_EQ(params->text_to_value(p.plugin, id, text, &got), known) << id << " " << text;
            if (known) {
                EXPECT_EQ(got, expected) << id << " " << text;
            }
        }
    }
    // Short buffers get the text's start; no buffer or an unknown id gets nothing.
    char small[3] = {'x', 'x', 'x'};
    // Three bytes hold two characters and the terminator, so 0.5 gives "50" and its end is
    // dropped. With size 0 there is no room even for the terminator, and the call fails.
    ASSERT_TRUE(params->value_to_text(p.plugin, 100, 0.5, small, sizeof small));
    EXPECT_STREQ(small, "50");
    EXPECT_FALSE(params->value_to_text(p.plugin, 100, 0.5, small, 0));
    EXPECT_FALSE(params->value_to_text(p.plugin, 99, 0.5, small, sizeof small));
    double value = 0;
    EXPECT_FALSE(params->text_to_value(p.plugin, 104, "On", &value));
    EXPECT_FALSE(params->text_to_value(p.plugin, 100, nullptr, &value));
}

TEST(ClapParams, HostValuesReachTheCellsThroughFlush) {
    Host host;
    Instance p(&tlclap::factory, host);
    chost::InEvents in;
    in.param(0, 100, 0.25);
    in.param(0, 101, 7.0);  // clamped
    in.param(0, 102, 0.7);  // snapped
    // NaN must leave the parameter as it was, so Bypass keeps its default of 0.0.
    in.param(0, 103, std::nan(""));
    in.param(0, 99, 0.5);
    in.note(0, true, 60, 1.0); // not a parameter: ignored
    // The instance is not active, so flush and not process delivers the events. A null output list
    // is allowed.
    p.params()->flush(p.plugin, &in.list, nullptr);
    // By id: 0.25 goes through as it is, 7.0 is clamped to 1.0, 0.7 snaps to 1.0 on the stepped
    // Host Play, and the NaN leaves 0.0.
    const double expected[] = {0.25, 1.0, 1.0, 0.0};
    for (cl::Id id = 100; id <= 103; ++id) {
        double value = -1;
        ASSERT_TRUE(p.params()->get_value(p.plugin, id, &value));
        EXPECT_EQ(value, expected[id - 100]) << id;
    }
}

TEST(ClapParams, PanelGesturesGoOutInOrderThroughFlushOrProcess) {
    Host host;
    Instance p(&tlclap::factory, host);
    // The instance itself is the sink the panel talks to; the calls below stand for a user moving
    // a control.
    tl::ControlSink& sink = faceOf(p);
    sink.begin(101);
    sink.edit(101, 0.5);
    sink.end(101);
    // Each of the three calls asks the host for a flush, since no block is running that could
    // carry them.
    EXPECT_EQ(host.flushRequests, 3);

    chost::OutEvents out;
    // The third event, "end 101", finds no room and must stay queued, ahead of the gestures added
    // below.
    out.room = 2; // a full list keeps the rest for the next flush
    p.params()->flush(p.plugin, nullptr, &out.list);
    EXPECT_EQ(out.sent, (std::vector<std::string>{"begin 101", "value 101 0.500000"}));
    out.room = SIZE_MAX;
    sink.begin(102);
    sink.edit(102, 1.0);
    sink.end(102);

    // While the host processes, the block's output list carries them.
    ASSERT_TRUE(p.activate());
    chost::Block block(64);
    ASSERT_EQ(p.process(block, nullptr, &out), cl::kProcessContinue);
    // The list still holds the two events from the flush, so this shows the whole history: "end
    // 101" comes first from the queue, then the second gesture, with nothing lost or sent twice.
    EXPECT_EQ(out.sent, (std::vector<std::string>{"begin 101", "value 101 0.500000", "end 101",
                                                  "begin 102", "value 102 1.000000", "end 102"}));
    EXPECT_TRUE(faceOf(p).outbox.empty());

    sink.dirty();
    EXPECT_EQ(host.dirtyMarks, 1);
}

} // namespace
