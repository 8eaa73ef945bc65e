#pragma once
// Regions of the panel: ids, rectangles, tips and cursors.
#include "panel/geometry.hpp"
#include "panel/platform.hpp"

namespace tl {

constexpr double kPanelWidth = 940;
constexpr double kPanelHeight = 672;

// Region ids.
constexpr int kNothing = 0;
constexpr int kSampleBox = 1;
constexpr int kDemo = 2;
constexpr int kTempo = 3;
constexpr int kSync = 4;
constexpr int kTrigger = 5;
constexpr int kPreview = 6;
constexpr int kSeed = 7;
constexpr int kUndo = 8;
constexpr int kShuffle = 9;
constexpr int kReset = 10;
constexpr int kMix = 11;
constexpr int kLevel = 12;
constexpr int kSave = 13;
constexpr int kDragOut = 14;
constexpr int kGyrate = 15;
constexpr int kStyle = 20;    // + style 0 .. 3
constexpr int kBarCount = 30; // + k for 2^k bars, k = 0 .. 4
constexpr int kDial = 40;     // + dial 0 .. 11
constexpr int kDialLock = 60; // + dial 0 .. 11
constexpr int kBarBody = 80;  // + bar 0 .. 15
constexpr int kBarLock = 100; // + bar 0 .. 15

// The bars view: cards of the current patch's bars side by side.
constexpr double kBarsLeft = 36;
constexpr double kBarsWidth = 872;
constexpr double kBarsTop = 184;
constexpr double kBarsBottom = 310;
constexpr double kLockStripBottom = 218;
constexpr double kCardGap = 4;

// The status line and its text size: every message must fit in its width.
constexpr Rect kStatusLine{23, 605, 454, 50};
constexpr double kStatusSize = 12.2;

// The tempo box of the stand-alone presentation, which answers as region 3.
constexpr Rect kStandaloneTempo{594, 16, 177, 36};

// The rectangle of a fixed region; empty for every other id.
Rect area(int id);

// The help text for a region (total: every id has one).
const char* tipFor(int id);

// The cursor shown over a region.
Cursor cursorFor(int id);

} // namespace tl
