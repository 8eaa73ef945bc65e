#pragma once
// What the program tells its user: a short line that fits the panel's status
// line, from one table so that each can be measured against it, and the
// whole story (paths, reasons, what to do) for standard error.
#include <cstddef>
#include <iterator>
#include <string>

#include "panel/messages.hpp"

namespace tesk {

enum class Said {
    stateUnreadable,
    stateIrregular,
    stateTooLarge,
    stateSetAside,
    stateDamagedKept,
    stateNotSaved,
    stateInUse,
    noSuchDevice,
    noAudioOutput,
    audioFailed,
    audioStopped,
    audioLost,
    audioBack,
    audioStarted,
    audioRefused,
    fewDescriptors,
    audioWaiting,
    noMidi,
    count
};

inline constexpr const char* kBriefs[] = {
    "Saved state unreadable: default patch, nothing saved this run",
    "Saved state is not a regular file: default patch, nothing saved",
    "Saved state too large to restore: default patch, nothing saved",
    "Saved state was damaged: set aside, default patch loaded",
    "Saved state damaged and not moved: nothing saved this run",
    "State not saved. The next change tries again.",
    "Another window has this state: this one saves nothing",
    "No audio device of that name: playing nothing",
    "No audio output found: playing nothing",
    "The audio output could not be opened: playing nothing",
    "The audio device stopped; playing nothing.",
    "The audio server went away; playing nothing until it is back.",
    "The audio server is back; playing again.",
    "The audio output is open now: playing.",
    "The audio server turned us away; asking again every second.",
    "Too few files may be open for JACK (ulimit -n): see stderr",
    "Waiting for the audio server; nothing plays yet.",
    "No MIDI input found. Preview plays the loop.",
};
static_assert(std::size(kBriefs) == size_t(Said::count));

struct Notice {
    Said said;
    std::string detail;   // the full text, for standard error
    std::string why = {}; // the system's reason, shown beside the brief when there is one

    std::string brief() const {
        const char* text = kBriefs[size_t(said)];
        return why.empty() ? text : tl::because(text, why);
    }
    // About the audio output, rather than the state or MIDI.
    bool audio() const { return said >= Said::noSuchDevice && said < Said::noMidi; }
    // Everything the program tells is trouble, but for an output that opened.
    bool failure() const { return said != Said::audioBack && said != Said::audioStarted; }
};

} // namespace tesk
