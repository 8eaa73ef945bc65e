#pragma once
// What the status line says on the panel's own account, in one table, so
// that every message can be measured against the line it must fit.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace tl {

// A failure is drawn in the warning colour; everything else as a notice.
enum class Tone { plain, failure };

struct Message {
    const char* text;
    Tone tone;
};

enum class Said {
    unlockBar,
    lockedBar,
    dragHint,
    outOfRange,
    noOpenDialog,
    noSaveDialog,
    dialogBusy,
    dialogUnclear,
    notLoaded,
    loaded,
    loadedFirst30,
    saved,
    notSaved,
    nameTaken,
    noExportFolder,
    notCopied,
    rendering,
    renderFailed,
    pasteTooLarge,
    count
};

inline constexpr Message kMessages[] = {
    {"Unlock a bar to generate a new pattern.", Tone::plain},
    {"Click the lock above this bar to unlock it.", Tone::plain},
    {"Drag this button onto an audio track to export.", Tone::plain},
    {"Value outside the allowed range.", Tone::failure},
    {"No file dialog is available. Drop a file onto the panel instead.", Tone::failure},
    {"No file dialog is available. Use Drag WAV instead.", Tone::failure},
    {"A file dialog is open already.", Tone::plain},
    {"The file dialog did not answer with one file; nothing was done.", Tone::failure},
    {"Could not load this audio file.", Tone::failure},
    {"Sample loaded. Press Preview to hear your texture.", Tone::plain},
    {"Loaded the first 30 seconds of this sample.", Tone::plain},
    {"WAV saved at 48 kHz, 24-bit stereo.", Tone::plain},
    {"Could not write the file. Try a different folder.", Tone::failure},
    {"A WAV of that name exists. Type its full name to replace it.", Tone::failure},
    {"Could not create the export folder. Use Save WAV.", Tone::failure},
    {"Could not write to Music. Use Save WAV instead.", Tone::failure},
    {"Rendering texture\u2026", Tone::plain},
    {"The render failed. Try a shorter length.", Tone::failure},
    {"The clipboard holds more than a tempo or seed can take", Tone::failure},
};
static_assert(std::size(kMessages) == size_t(Said::count));

constexpr const Message& message(Said s) {
    return kMessages[size_t(s)];
}

// A message with the system's reason beside its first sentence: "Could not
// write the file (No space left on device). Try a different folder."
inline std::string because(std::string_view text, std::string_view why) {
    const size_t end = std::min(text.find(". "), text.size() - 1);
    std::string out(text.substr(0, end));
    out.append(" (").append(why).append(")").append(text.substr(end));
    return out;
}

} // namespace tl
