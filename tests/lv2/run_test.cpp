// The plug-in's run, called directly: no allocation with notes, transport and
// control changes on the way.
#include <gtest/gtest.h>

#include "host/minimal_host.hpp"
#include "lv2/plugin.hpp"
#include "lv2_host.hpp"
#include "support/alloc_hook.hpp"

namespace {

// The test builds all it needs first, then counts what 32 calls of run allocate or free. The
// vectors, the forged events and the plugin exist before the guard, so a count other than zero
// comes from connect or run themselves.
TEST(Run, AllocatesNothing) {
    lv2host::Urids urids;
    tllv2::Plugin plugin(48000, &urids.map);
    // The guarded calls should play a loop rather than start up, so the test stops here if none
    // arrives.
    ASSERT_TRUE(host::waitForLoop(plugin.engine));

    std::vector<float> left(512), right(512);
    float controls[4] = {100.0f, -4.316216f, 1.0f, 1.0f};
    std::vector<uint64_t> events(8192);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &urids.map);
    plugin.connect(tllv2::kEvents, events.data());
    plugin.connect(tllv2::kLeft, left.data());
    plugin.connect(tllv2::kRight, right.data());
    for (uint32_t i = 0; i < 4; ++i)
        plugin.connect(tllv2::kMixPort + i, &controls[i]);
    plugin.activate();

    // Every block's events, written before counting starts.
    std::vector<std::vector<uint64_t>> blocks(32, std::vector<uint64_t>(1024));
    // Each block is one atom sequence in its own buffer of 1024 × 8 = 8192 bytes. The 300 notes
    // take 24 bytes each (time stamp, atom header, 3 bytes padded to 8), 7200 in all, which leaves
    // room for the sequence head and the transport object. More events would need a larger buffer.
    for (size_t n = 0; n < blocks.size(); ++n) {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(blocks[n].data()),
                                  blocks[n].size() * 8);
        LV2_Atom_Forge_Frame seq;
        lv2_atom_forge_sequence_head(&forge, &seq, 0);
        // Blocks 0, 8, 16 and 24 also carry a transport position, with bar numbers 0 to 3. It is
        // stamped frame 0 and written first because events in a sequence go in order of time.
        if (n % 8 == 0) {
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame obj;
            lv2_atom_forge_object(&forge, &obj, 0, urids(LV2_TIME__Position));
            lv2_atom_forge_key(&forge, urids(LV2_TIME__speed));
            lv2_atom_forge_float(&forge, 1.0f);
            lv2_atom_forge_key(&forge, urids(LV2_TIME__bar));
            lv2_atom_forge_long(&forge, int64_t(n / 8));
            lv2_atom_forge_key(&forge, urids(LV2_TIME__barBeat));
            lv2_atom_forge_float(&forge, 0.5f);
            lv2_atom_forge_key(&forge, urids(LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float(&forge, 140.0f);
            lv2_atom_forge_pop(&forge, &obj);
        }
        for (int k = 0; k < 300; ++k) { // more than the trigger list holds
            // Even k gives a note-on (0x90) and odd k a note-off (0x80), over keys 36 to 83.
            const uint8_t on[3] = {uint8_t(k % 2 ? 0x80 : 0x90), uint8_t(36 + k % 48), 100};
            lv2_atom_forge_frame_time(&forge, k);
            lv2_atom_forge_atom(&forge, 3, urids(LV2_MIDI__MidiEvent));
            lv2_atom_forge_write(&forge, on, 3);
        }
        lv2_atom_forge_pop(&forge, &seq);
    }

    testing_support::AllocGuard guard;
    for (size_t n = 0; n < blocks.size(); ++n) {
        // The event port is pointed at the next prepared block before each run, so nothing has to
        // be written or copied while counting.
        plugin.connect(tllv2::kEvents, blocks[n].data());
        // The first control steps through 0, 40 and 80 and the second through 0 to -4, so their
        // values change from one block to the next.
        controls[0] = float(n % 3) * 40.0f;
        controls[1] = -float(n % 5);
        plugin.run(512);
    }
    // The counts are taken before the expectations, which may allocate on their own account.
    const testing_support::AllocCount count = guard.finish();
    EXPECT_EQ(count.allocations, 0u);
    EXPECT_EQ(count.frees, 0u);
}

} // namespace
