#pragma once
// Ribbons: smoothed, layered envelope shapes of slices of audio, and the
// cache that keeps them between frames.
#include <memory>
#include <span>
#include <vector>

#include "engine/records.hpp"
#include "panel/canvas.hpp"

namespace tl {

struct Ribbon {
    Path layers[5]; // empty until computed; a small ribbon has only layers[0]
    double x = 0;
    double mid = 0;
    double width = 0;
    bool small = false;

    // Slice `index` of `count` equal slices of `frames`.
    void set(std::span<const Frame> frames, int index, int count, double x, double width,
             double mid, double amplitude, bool small);
    void paint(Canvas& canvas, uint32_t colour) const;
};

// The ribbon cache: rebuilt only when the source, the section count or the
// loop revision changes.
struct ColourMap {
    Ribbon original[kMaxBars]; // source thumbnails, 0 .. inputCount - 1
    Ribbon result[kMaxBars];   // bar ribbons of the loop, 0 .. outputCount - 1
    uint64_t revision = 0;
    int32_t inputCount = 0;
    int32_t outputCount = 0;
    std::weak_ptr<const Source> previous; // never keeps a replaced source alive
    // The bar cards without the play position, so that moving it repaints
    // no ribbon; keyed by everything the cards show.
    Picture cards;
};

// Section colours, A to P.
extern const uint32_t hues[kMaxBars];

} // namespace tl
