#pragma once
// The panel's Inter fonts for DirectWrite, loaded from files into a font
// collection of this process's own: nothing is installed in the system.
#include <string>

#include <dwrite.h>

#include "d2d/com.hpp"

namespace tl {

inline constexpr const wchar_t* kFontFamily = L"Inter";

// Makes the Inter files found in `folder` (UTF-8) the collection the canvas
// draws with; answers whether all three weights were there. Safe from any
// thread. Without them text falls back to the system's collection.
bool useFonts(const std::string& folder);

// A fonts folder beside the running executable, empty when there is none.
std::string programFonts();

// The process's DirectWrite factory (shared) and the collection `useFonts`
// made, null before.
IDWriteFactory* writeFactory();
Com<IDWriteFontCollection> fontCollection();

} // namespace tl
