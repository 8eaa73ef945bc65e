// The plug-in's run, called directly: no allocation with notes, transport and
// control changes on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/minimal_host.hpp"
#include "lv2/plugin.hpp"
#include "lv2_host.hpp"
#include "support/alloc_hook.hpp"

namespace {

TEST(Run, AllocatesNothing) {
    lv2host::Urids urids;
    tllv2::Plugin plugin(48000, &urids.map);
    // Waits for a loop first, so that the counted runs play one instead of passing through the
    // path of an engine that has nothing to play yet.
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
    // A block has 8192 bytes. The sequence header takes 16, the position event 120 and 300 MIDI
    // events 24 each (8 time, 8 atom header, 3 padded to 8), 7336 in all, so the forge does not
    // run out of room. Raising the event count needs larger blocks.
    for (size_t n = 0; n < blocks.size(); ++n) {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(blocks[n].data()),
                                  blocks[n].size() * 8);
        LV2_Atom_Forge_Frame seq;
        lv2_atom_forge_sequence_head(&forge, &seq, 0);
        // Blocks 0, 8, 16 and 24 carry a position, for bars 0 to 3. It is stamped frame 0 and
        // written before the notes, which keeps the sequence in time order.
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
            // Closes the object so that the notes that follow are counted in the sequence's size
            // alone and not in the object's.
            lv2_atom_forge_pop(&forge, &obj);
        }
        for (int k = 0; k < 300; ++k) { // more than the trigger list holds
            // Even k sends a note-on for notes 36, 38 and so on to 82, odd k a note-off for 37 to
            // 83.
            const uint8_t on[3] = {uint8_t(k % 2 ? 0x80 : 0x90), uint8_t(36 + k % 48), 100};
            lv2_atom_forge_frame_time(&forge, k);
            lv2_atom_forge_atom(&forge, 3, urids(LV2_MIDI__MidiEvent));
            lv2_atom_forge_write(&forge, on, 3);
        }
        lv2_atom_forge_pop(&forge, &seq);
    }

    // Counting starts after all buffers exist and stops before the expectations. In between the
    // loop body must not allocate either: it connects ready blocks and writes two floats.
    testing_support::AllocGuard guard;
    for (size_t n = 0; n < blocks.size(); ++n) {
        plugin.connect(tllv2::kEvents, blocks[n].data());
        // Mix cycles through 0, 40 and 80 and level through 0 to -4, so both ports change at each
        // block, and 32 blocks go through all 15 pairs.
        controls[0] = float(n % 3) * 40.0f;
        controls[1] = -float(n % 5);
        plugin.run(512);
    }
    const testing_support::AllocCount count = guard.finish();
    EXPECT_EQ(count.allocations, 0u);
    EXPECT_EQ(count.frees, 0u);
}

// A sequence written byte by byte, so that its sizes can lie.
class Raw {
  public:
    explicit Raw(lv2host::Urids& urids) : urids(urids) {}
    void u32(uint32_t v) { put(&v, 4); }
    void f32(float v) { put(&v, 4); }
    void f64(double v) { put(&v, 8); }
    void i64(int64_t v) { put(&v, 8); }
    // Counts from the end of the sequence's header. That header is 16 bytes, so a multiple of 8
    // here is also a multiple of 8 in the finished buffer, as atoms require.
    void pad() {
        while (bytes.size() % 8)
            bytes.push_back(0);
    }
    void atom(uint32_t size, const char* type) {
        u32(size);
        u32(urids(type));
    }
    // Writes 16 bytes: key, context 0, then the value's size and type. The caller adds the value
    // and its padding, and `size` need not match what it adds.
    void property(const char* key, const char* type, uint32_t size) {
        u32(urids(key));
        u32(0);
        atom(size, type);
    }
    // The sequence, its size `cut` bytes short of what follows its header.
    std::vector<uint64_t> sequence(uint32_t cut = 0) const {
        // Two words of header, the bytes rounded up to whole words, and eight zero words behind
        // them. `cut` lowers the size field alone: the bytes stay in the buffer, so a reader that
        // ignored the size would find them.
        std::vector<uint64_t> out(2 + (bytes.size() + 7) / 8 + 8, 0);
        auto* head = reinterpret_cast<LV2_Atom_Sequence*>(out.data());
        // An atom's size leaves out its own 8-byte header: one note is 24 bytes, which with the
        // 8-byte body gives 32, or 26 with a cut of 6.
        head->atom = {uint32_t(sizeof(LV2_Atom_Sequence_Body) + bytes.size() - cut),
                      urids(LV2_ATOM__Sequence)};
        std::memcpy(out.data() + 2, bytes.data(), bytes.size());
        return out;
    }
    std::vector<uint8_t> bytes; // after the sequence's header

  private:
    void put(const void* v, size_t n) {
        const auto* b = static_cast<const uint8_t*>(v);
        bytes.insert(bytes.end(), b, b + n);
    }
    lv2host::Urids& urids;
};

// Every read stays inside the atom read and the sequence: what lies beyond a
// size is never taken, and what lies within still is.
TEST(Run, ReadsAtomsOnlyWithinTheirSizes) {
    lv2host::Urids urids;
    // A position: speed 1 (Float), then 140 BPM as a Double of `bpmSize`
    // bytes, in an object whose size leaves `objectShort` bytes out.
    auto position = [&](Raw& r, uint32_t bpmSize, uint32_t objectShort, uint32_t eventSize) {
        r.i64(0);
        // 8 bytes of object body, 24 for the padded speed property, 16 for the tempo property's
        // header and its value: 56 when whole, 48 with a zero-size Double, 52 with 4 left out. A
        // non-zero `eventSize` replaces the sum. The 8 bytes of 140.0 are written in each case.
        r.atom(eventSize ? eventSize : 8 + 24 + 16 + bpmSize - objectShort, LV2_ATOM__Object);
        r.u32(0);
        r.u32(urids(LV2_TIME__Position));
        r.property(LV2_TIME__speed, LV2_ATOM__Float, 4);
        r.f32(1.0f);
        r.pad();
        r.property(LV2_TIME__beatsPerMinute, LV2_ATOM__Double, bpmSize);
        r.f64(140.0);
    };
    auto note = [&](Raw& r) {
        r.i64(0);
        r.atom(3, LV2_MIDI__MidiEvent);
        for (uint8_t b : {0x90, 60, 100})
            r.bytes.push_back(b);
        r.pad();
    };
    struct Case {
        const char* what;
        std::function<void(Raw&)> write;
        uint32_t cut; // bytes the sequence's size leaves out
        bool playing, tempo;
        int32_t held;
    };
    // The two cuts work on a note's 24 bytes. Leaving out 6 keeps the 16-byte event header and two
    // of the three MIDI bytes; leaving out 12 ends the sequence inside that header.
    const Case cases[] = {
        {"whole", [&](Raw& r) { position(r, 8, 0, 0), note(r); }, 0, true, true, 1},
        {"a zero-size Double", [&](Raw& r) { position(r, 0, 0, 0); }, 0, true, false, 0},
        {"a property larger than its object", [&](Raw& r) { position(r, 8, 4, 0); }, 0, true, false,
         0},
        {"a zero-size object",
         [&](Raw& r) {
             // An `eventSize` of 0 means the computed size, so a true zero has to be patched in
             // afterwards, behind the 8-byte time stamp.
             position(r, 8, 0, 0);
             std::memset(r.bytes.data() + 8, 0, 4); // the event's size
         },
         0, false, false, 0},
        {"an object smaller than its header", [&](Raw& r) { position(r, 8, 0, 4); }, 0, false,
         false, 0},
        {"a MIDI event past the sequence's end", [&](Raw& r) { note(r); }, 6, false, false, 0},
        {"an event header past the sequence's end", [&](Raw& r) { note(r); }, 12, false, false, 0},
        {"a sequence smaller than its header", [&](Raw& r) { note(r); }, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        // A new plug-in for each case, so that transport and held notes left by one case cannot
        // satisfy the next.
        tllv2::Plugin plugin(48000, &urids.map);
        std::vector<float> left(64), right(64);
        plugin.connect(tllv2::kLeft, left.data());
        plugin.connect(tllv2::kRight, right.data());
        plugin.activate();
        Raw raw(urids);
        c.write(raw);
        std::vector<uint64_t> events = raw.sequence(c.cut);
        // `cut` is taken from the real size, so this case sets the field itself: 4 is less than
        // the 8-byte sequence body. The case is found by its text; rename both together.
        if (std::string(c.what) == "a sequence smaller than its header")
            reinterpret_cast<LV2_Atom*>(events.data())->size = 4;
        plugin.connect(tllv2::kEvents, events.data());
        plugin.run(64);
        EXPECT_EQ(plugin.time.playing, c.playing) << c.what;
        EXPECT_EQ(plugin.time.tempoValid, c.tempo) << c.what;
        if (c.tempo) {
            EXPECT_EQ(plugin.time.tempo, 140.0) << c.what;
        }
        EXPECT_EQ(plugin.engine.heldCount, c.held) << c.what;
    }
}

} // namespace
