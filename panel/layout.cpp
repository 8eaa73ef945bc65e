#include "panel/layout.hpp"

#include "engine/records.hpp"

namespace tl {
namespace {

struct Fixed {
    int id;
    Rect r;
};

constexpr Fixed kFixed[] = {
    {kSampleBox, {22, 70, 410, 54}}, {kDemo, {359, 82, 62, 30}},
    {kTempo, {421, 16, 112, 36}},    {kSync, {538, 16, 84, 36}},
    {kTrigger, {628, 16, 143, 36}},  {kPreview, {784, 14, 134, 40}},
    {kSeed, {241, 148, 148, 26}},    {kUndo, {22, 556, 82, 34}},
    {kShuffle, {110, 556, 136, 34}}, {kReset, {252, 556, 83, 34}},
    {kMix, {367, 555, 248, 36}},     {kLevel, {652, 555, 266, 36}},
    {kSave, {489, 609, 115, 42}},    {kDragOut, {613, 609, 129, 42}},
    {kGyrate, {753, 609, 165, 42}},
};

constexpr int kStyles = 4, kBarCounts = 5;

bool within(int id, int first, int count) {
    return id >= first && id < first + count;
}

const char* const kControlTips[] = {
    "",
    "Choose a mono or stereo WAV or AIFF. Up to 30 seconds.",
    "Return to the built-in glass mallet sample.",
    "Enter a tempo from 40 to 300 BPM.",
    "Follow the project tempo when the host supplies it.",
    "Play with the DAW transport or trigger with a held MIDI note.",
    "Start or stop auditioning the loop. Preview is never saved.",
    "Enter a seed to reproduce a variation with the same settings.",
    "Undo the last change to the pattern or dials.",
    "Randomize unlocked dials around this style\u2019s defaults.",
    "Restore unlocked dials to this style\u2019s defaults.",
    "Blend the original repeating sample with the rendered texture.",
    "Set the level of both playback and exported audio.",
    "Save a stereo 24-bit WAV at 48 kHz.",
    "Drag into your DAW. A copy stays in Music/MIRL TESK 1.0 Exports.",
    "Shuffle unlocked sections and create new grain patterns.",
};

const char* const kDialTips[kDials] = {
    "Adds more grains or fills more rhythmic steps.",
    "Sets the length of each grain before modulation.",
    "Scatters playback positions across the source sample.",
    "Transposes grains in semitones. Some styles add intervals.",
    "Sets the chance that a grain plays backward.",
    "Slows or speeds up the scan through the source.",
    "Fades in the start of each grain.",
    "Fades out the end of each grain.",
    "Spreads grains between the left and right channels.",
    "Sets the low-pass cutoff for the grains.",
    "Adds a tempo-synced ping-pong delay.",
    "Blends in a diffuse stereo reverb tail.",
};

} // namespace

Rect area(int id) {
    for (const Fixed& f : kFixed)
        if (f.id == id) return f.r;
    if (within(id, kStyle, kStyles)) return {116.0 * id - 1868, 75, 114, 44};
    if (within(id, kBarCount, kBarCounts)) return {43.0 * id - 602, 148, 41, 26};
    if (within(id, kDial, kDials)) {
        const int d = id - kDial;
        return {24.0 + 149 * (d % 6), 340.0 + 102 * (d / 6), 147, 98};
    }
    if (within(id, kDialLock, kDials)) {
        const Rect dial = area(id - kDialLock + kDial);
        return {dial.x + dial.width - 34, dial.y + 4, 25, 24};
    }
    return {};
}

const char* tipFor(int id) {
    if (within(id, kDial, kDials)) return kDialTips[id - kDial];
    if (within(id, kDialLock, kDials))
        return "Lock this dial during shuffles, style changes and resets.";
    if (id > 99) return "Lock or unlock the source section and its grain pattern.";
    if (id >= kBarBody) return "Click to vary this bar. The section stays the same.";
    if (id >= kBarCount) return "Changing length splits the source again and clears bar locks.";
    if (id >= kStyle) return "Load a style. Locked dials keep their current values.";
    if (id < 1 || id >= 16) return "Colours follow the source when you press GYRATE.";
    return kControlTips[id];
}

Cursor cursorFor(int id) {
    if (id >= kDial && id < kDial + 20) return Cursor::resizeUpDown;
    if (id == kMix || id == kLevel) return Cursor::resizeLeftRight;
    if (id == kNothing) return Cursor::arrow;
    if (id == kDragOut) return Cursor::openHand;
    return Cursor::pointingHand;
}

} // namespace tl
