#pragma once
// The panel's one font family, Inter, shipped with the plug-in and added to
// this process's fonts only, so that every machine draws the same text.
#include <string>

#include <pango/pango.h>

namespace tl {

// The family every canvas asks for; the system sans-serif stands in when
// Inter is missing.
inline constexpr const char* kFontFamily = "Inter,sans-serif";

// Adds the Inter files found in `folder` to the process's fonts, once per
// folder and safe from any thread; answers whether all three weights were
// there. Without them text falls back to the system sans-serif. A link that
// leads nowhere stands for the system's Inter file of that name.
bool useFonts(const std::string& folder);

// The fonts folder of the bundle that holds this code when it runs in a
// shared object (the plug-in: Contents/Resources, or fonts in a bundle whose
// module sits at its top); empty when there is none.
std::string bundleFonts();
// For a program: the installed fonts folder (../share/mirl-tesk/fonts from the
// executable's folder), else the build tree's, else a fonts folder or a bundle
// next to the executable; empty when none exists.
std::string programFonts();

// Adds the fonts (the bundle's, else the program's) and lays out and
// rasterises the panel's text on a thread of its own, once per process, so
// that the first panel finds them ready. Safe from any thread.
void warmText();
// Makes the process's text cache (empty) before a drawing thread starts.
void makeTextCache();
// Returns once that thread, if one was started, has finished.
void warmedText();

// The calling thread's font map, current with every useFonts so far. Owned
// by the thread; Pango objects are not shared between threads.
PangoFontMap* fontMap();

// Counts the useFonts calls that added fonts; whatever was laid out or drawn
// with text before a change is stale after it.
unsigned fontGeneration();

} // namespace tl
