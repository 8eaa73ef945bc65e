#pragma once
// Offscreen drawing on Windows: a canvas over a WIC bitmap, for the tool and
// the tests, written out through WIC's PNG encoder.
#include <cstdint>
#include <string>
#include <vector>

#include <d2d1.h>
#include <wincodec.h>

#include "d2d/com.hpp"
#include "panel/canvas.hpp"
#include "panel/layout.hpp"

namespace tl {

// A premultiplied BGRA bitmap of its own, transparent until drawn on.
class Image {
  public:
    // width × height points at `scale` pixels per point.
    Image(double width, double height, double scale);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    bool valid() const { return bool(_target); }
    int width() const { return _width; }   // pixels
    int height() const { return _height; } // pixels
    double scale() const { return _scale; }

    // False when Direct2D could not finish the drawing.
    bool draw(const Drawing& drawing);
    // Premultiplied 0xAARRGGBB, 0 outside the image.
    uint32_t pixel(int x, int y) const;
    bool writePng(const std::string& path) const;

  private:
    bool _com = false; // this thread's COM, ours to close
    int _width = 0, _height = 0;
    double _scale = 1;
    Com<IWICImagingFactory> _wic;
    Com<IWICBitmap> _bitmap;
    Com<ID2D1Factory> _factory;
    Com<ID2D1RenderTarget> _target;
};

// Writes straight-alpha BGRA rows of `width` × 4 bytes as a PNG through WIC's
// encoder; false when it cannot.
bool writeBgraPng(IWICImagingFactory* wic, const std::string& path, int width, int height,
                  const std::vector<uint8_t>& pixels);

// Draws one panel-sized picture at `scale` and writes it as a PNG; false
// when the image cannot be made or the file not written.
bool writePng(const std::string& path, double scale, const Drawing& drawing,
              double width = kPanelWidth, double height = kPanelHeight);

} // namespace tl
