/*
 * Drives the built plug-in inside the test process, one block at a time, with no sound server or
 * host program. A World finds the plug-in, and an Instance is made from it with a Urids that
 * supplies the numeric ids both sides use. A test queues events with midi() and position(), calls
 * run(), then reads `left`, `right` and stateChanges(), which describe the last block until the
 * next run(). The queue is emptied after each block, so events are delivered once. saved() and
 * restore() bypass the ports and call the plug-in's state interface directly.
 */
#pragma once
// A small LV2 host on lilv, as much as the tests need: the built bundle, a
// URID map, instances with their ports, atom sequences of MIDI notes and
// transport positions, and the plug-in's state as bytes.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include "lv2/names.hpp"

namespace lv2host {

// The map, unmap and feature structs hold pointers to this object and its members, so it must stay
// at one address and outlive each Instance made with it.
class Urids {
  public:
    Urids() {
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle h, const char* uri) {
            auto* self = static_cast<Urids*>(h);
            // A known URI keeps its entry and its id. A new one gets the count so far plus one:
            // the third new URI becomes 3 and is stored at uris[2]. Ids start at 1 because LV2
            // reserves 0 for no URID.
            auto [it, added] = self->ids.emplace(uri, uint32_t(self->ids.size() + 1));
            if (added) self->uris.push_back(it->first);
            return LV2_URID(it->second);
        };
        unmap.handle = this;
        unmap.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) -> const char* {
            auto* self = static_cast<Urids*>(h);
            return id >= 1 && id <= self->uris.size() ? self->uris[id - 1].c_str() : nullptr;
        };
        mapFeature = {LV2_URID__map, &map};
        unmapFeature = {LV2_URID__unmap, &unmap};
    }
    LV2_URID operator()(const char* uri) { return map.map(this, uri); }

    LV2_URID_Map map;
    LV2_URID_Unmap unmap;
    LV2_Feature mapFeature, unmapFeature;
    const LV2_Feature* features[3] = {&mapFeature, &unmapFeature, nullptr};

  private:
    std::map<std::string, uint32_t> ids;
    std::vector<std::string> uris; // by id - 1
};

// The world with the built bundle loaded, and its plug-in.
struct World {
    // Loads this one bundle and does not search LV2_PATH, so installed plug-ins can't interfere.
    // The bundle URI needs its trailing slash to name a folder. `plugin` stays null when the
    // bundle doesn't describe the expected URI; the world owns it.
    World() : world(lilv_world_new()) {
        LilvNode* bundle =
            lilv_new_file_uri(world, nullptr, (std::string(TESK_LV2_BUNDLE) + "/").c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, tllv2::kPluginURI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    ~World() { lilv_world_free(world); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
};

// One instance with its ports connected to buffers of this object.
class Instance {
  public:
    // `events` holds 8192 words, 65536 bytes, and `notify` 64 words, 512 bytes. When instantiation
    // fails, `instance` stays null and the ports, controls and forge are never set up, so check it
    // before any other call.
    Instance(World& world, Urids& urids, double rate, uint32_t maxFrames)
        : urids(urids), left(maxFrames), right(maxFrames), events(8192), notify(64) {
        instance = lilv_plugin_instantiate(world.plugin, rate, urids.features);
        if (!instance) return;
        controls[0] = 100.0f;
        controls[1] = -4.316216f;
        controls[2] = 0.0f;
        controls[3] = 1.0f;
        lilv_instance_connect_port(instance, tllv2::kEvents, events.data());
        lilv_instance_connect_port(instance, tllv2::kLeft, left.data());
        lilv_instance_connect_port(instance, tllv2::kRight, right.data());
        lilv_instance_connect_port(instance, tllv2::kNotify, notify.data());
        for (uint32_t i = 0; i < 4; ++i)
            lilv_instance_connect_port(instance, tllv2::kMixPort + i, &controls[i]);
        // The forge looks up its atom types through the map, so this comes before clear(), which
        // writes the first sequence head with it.
        lv2_atom_forge_init(&forge, &urids.map);
        lilv_instance_activate(instance);
        clear();
    }
    ~Instance() {
        if (!instance) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Starts the next block's event sequence.
    void clear() {
        // Resetting the buffer also drops the frames still open in the forge. The sequence is
        // never popped: the forge enlarges each open frame as it writes, so the sequence's size is
        // right whenever run() is called.
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(events.data()),
                                  events.size() * 8);
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    }
    // Events are appended as they come, so call with frames in ascending order within a block. One
    // message takes 24 bytes: 8 for the time, 8 for the atom header, 3 of data and 5 of padding.
    void midi(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
        const uint8_t message[3] = {status, data1, data2};
        lv2_atom_forge_frame_time(&forge, frame);
        lv2_atom_forge_atom(&forge, 3, urids(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge, message, 3);
    }
    // Stamped at frame 0, so queue it ahead of any later notes of the same block. The metre is
    // fixed at 4/4.
    void position(float speed, int64_t bar, float barBeat, float bpm) {
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, urids(LV2_TIME__Position));
        lv2_atom_forge_key(&forge, urids(LV2_TIME__speed));
        lv2_atom_forge_float(&forge, speed);
        lv2_atom_forge_key(&forge, urids(LV2_TIME__bar));
        lv2_atom_forge_long(&forge, bar);
        lv2_atom_forge_key(&forge, urids(LV2_TIME__barBeat));
        lv2_atom_forge_float(&forge, barBeat);
        lv2_atom_forge_key(&forge, urids(LV2_TIME__beatsPerBar));
        lv2_atom_forge_float(&forge, 4.0f);
        lv2_atom_forge_key(&forge, urids(LV2_TIME__beatUnit));
        lv2_atom_forge_int(&forge, 4);
        lv2_atom_forge_key(&forge, urids(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&forge, bpm);
        // Closes the object; otherwise the next event would be written inside it.
        lv2_atom_forge_pop(&forge, &frame);
    }
    // `frames` must not exceed the `maxFrames` given to the constructor, which sized the audio
    // buffers.
    void run(uint32_t frames) {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
        // An LV2 host announces an output atom port's room this way: 512 - 8 = 504 bytes, typed as
        // a Chunk. The plug-in overwrites this header, so it is renewed before each block; a type
        // still Chunk afterwards is how stateChanges() sees that no sequence was written.
        out->atom = {uint32_t(notify.size() * 8 - sizeof(LV2_Atom)), urids(LV2_ATOM__Chunk)};
        lilv_instance_run(instance, frames);
        clear();
    }
    // The state:StateChanged objects the last run wrote to the notify port;
    // -1 when it wrote no sequence.
    int stateChanges() {
        const auto* out = reinterpret_cast<const LV2_Atom_Sequence*>(notify.data());
        if (out->atom.type != urids(LV2_ATOM__Sequence)) return -1;
        int n = 0;
        LV2_ATOM_SEQUENCE_FOREACH(out, ev) {
            const auto* o = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            // The object type is read only once the event is known to be an object; other events
            // have no such field.
            if (ev->body.type == urids(LV2_ATOM__Object) &&
                o->body.otype == urids(LV2_STATE__StateChanged))
                ++n;
        }
        return n;
    }

    const LV2_State_Interface* state() const {
        return static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    }
    // The state property through the plug-in's own interface; empty when it stores none.
    std::vector<uint8_t> saved() {
        Store store{urids(tllv2::kStateKey), urids(LV2_ATOM__Chunk), {}};
        state()->save(lilv_instance_get_handle(instance), &Store::put, &store,
                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return store.bytes;
    }
    // Restores `bytes` as the state property of type `type` (atom:Chunk when 0).
    LV2_State_Status restore(const std::vector<uint8_t>& bytes, LV2_URID type = 0,
                             bool present = true) {
        // `bytes` is lent, not copied, for the length of the call. With `present` false the
        // property is reported as missing, which differs from present but empty.
        Fetch fetch{urids(tllv2::kStateKey), type ? type : urids(LV2_ATOM__Chunk), &bytes, present};
        return state()->restore(lilv_instance_get_handle(instance), &Fetch::get, &fetch, 0,
                                nullptr);
    }

    Urids& urids;
    LilvInstance* instance = nullptr;
    float controls[4];
    // The ports keep the addresses of these buffers, so they must not be resized after
    // construction.
    std::vector<float> left, right;
    std::vector<uint64_t> events; // 8-byte aligned
    std::vector<uint64_t> notify; // the plug-in's notify sequence
    LV2_Atom_Forge forge;
    LV2_Atom_Forge_Frame sequence;

  private:
    struct Store {
        LV2_URID key, chunk;
        std::vector<uint8_t> bytes;
        static LV2_State_Status put(LV2_State_Handle h, uint32_t key, const void* value,
                                    size_t size, uint32_t type, uint32_t) {
            auto* self = static_cast<Store*>(h);
            // Any other property or type is refused, so `bytes` holds only the state key's Chunk.
            // The value is copied here because the plug-in may release it after the call.
            if (key != self->key || type != self->chunk) return LV2_STATE_ERR_BAD_TYPE;
            const auto* from = static_cast<const uint8_t*>(value);
            self->bytes.assign(from, from + size);
            return LV2_STATE_SUCCESS;
        }
    };
    struct Fetch {
        LV2_URID key, type;
        const std::vector<uint8_t>* bytes;
        bool present;
        static const void* get(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                               uint32_t* flags) {
            auto* self = static_cast<Fetch*>(h);
            if (key != self->key || !self->present) return nullptr;
            *size = self->bytes->size();
            *type = self->type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            // An empty vector's data() may be null, which the plug-in would take for a missing
            // property. This byte gives a valid address to go with size 0.
            static const uint8_t none = 0;
            return self->bytes->empty() ? &none : self->bytes->data();
        }
    };
};

} // namespace lv2host
