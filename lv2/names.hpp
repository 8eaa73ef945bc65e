#pragma once
// The plug-in's LV2 identifiers and port numbers. The URIs never change: hosts
// keep them in their sessions.
#include <cstdint>

namespace tllv2 {

inline constexpr const char* kPluginURI = "urn:mirl:tesk:1.0";
inline constexpr const char* kUiURI = "urn:mirl:tesk:1.0:ui";
inline constexpr const char* kStateKey = "urn:mirl:tesk:1.0:state";

enum Port : uint32_t {
    kEvents = 0,       // atom input: MIDI events and transport positions
    kLeft = 1,         // audio output
    kRight = 2,        // audio output
    kMixPort = 3,      // "Dry/Wet", percent
    kLevelPort = 4,    // "Output", dB
    kHostPlayPort = 5, // "Host Play", toggle
    kEnabledPort = 6,  // the host's enable switch: 0 is "Bypass" on
    kNotify = 7,       // atom output: state:StateChanged after a panel edit
    kPortCount = 8,
};

// The control port of a host parameter and back; kPortCount / 0 for none.
uint32_t portOf(uint32_t id);
uint32_t paramOfPort(uint32_t port);

// A parameter's cell value as its port shows it, and a port value as the cell holds it.
float portValue(uint32_t id, double normalized);
double cellValue(uint32_t id, float port);

} // namespace tllv2
