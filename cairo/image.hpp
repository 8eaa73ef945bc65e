#pragma once
// Offscreen drawing: a canvas over an ARGB image, for tools and tests.
#include <cstdint>
#include <functional>
#include <string>

#include <cairo.h>

#include "panel/canvas.hpp"
#include "panel/layout.hpp"

namespace tl {

// An ARGB32 image surface of its own, transparent until drawn on.
class Image {
  public:
    // width × height points at `scale` pixels per point.
    Image(double width, double height, double scale);
    ~Image();
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    bool valid() const;
    int width() const;  // pixels
    int height() const; // pixels
    double scale() const { return _scale; }

    void draw(const Drawing& drawing);
    // Premultiplied 0xAARRGGBB, 0 outside the image.
    uint32_t pixel(int x, int y) const;
    bool writePng(const std::string& path) const;
    cairo_surface_t* surface() const { return _surface; }

  private:
    cairo_surface_t* _surface = nullptr;
    double _scale = 1;
};

// Draws one panel-sized picture at `scale` and writes it as a PNG; false
// when the image cannot be made or the file not written.
bool writePng(const std::string& path, double scale, const Drawing& drawing,
              double width = kPanelWidth, double height = kPanelHeight);

} // namespace tl
