#include "cairo/image.hpp"

#include <cmath>
#include <utility>

#include "cairo/canvas.hpp"

namespace tl {

Image::Image(double width, double height, double scale) : _scale(scale) {
    const double w = std::ceil(width * scale), h = std::ceil(height * scale);
    // Cairo's own limit on image sides; anything larger or empty is not made.
    if (!(w >= 1 && h >= 1 && w <= 32767 && h <= 32767)) return;
    _surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    if (cairo_surface_status(_surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(_surface);
        _surface = nullptr;
    }
}

Image::~Image() {
    if (_surface) cairo_surface_destroy(_surface);
}

Image::Image(Image&& other) noexcept
    : _surface(std::exchange(other._surface, nullptr)), _scale(other._scale) {}

Image& Image::operator=(Image&& other) noexcept {
    std::swap(_surface, other._surface);
    std::swap(_scale, other._scale);
    return *this;
}

bool Image::valid() const {
    return _surface != nullptr;
}
int Image::width() const {
    return _surface ? cairo_image_surface_get_width(_surface) : 0;
}
int Image::height() const {
    return _surface ? cairo_image_surface_get_height(_surface) : 0;
}

void Image::draw(const Drawing& drawing) {
    if (!_surface) return;
    cairo_t* cr = cairo_create(_surface);
    {
        CairoCanvas canvas(cr, _scale);
        drawing(canvas);
    }
    cairo_destroy(cr);
    cairo_surface_flush(_surface);
}

uint32_t Image::pixel(int x, int y) const {
    if (!_surface || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
    const unsigned char* row =
        cairo_image_surface_get_data(_surface) + y * cairo_image_surface_get_stride(_surface);
    return reinterpret_cast<const uint32_t*>(row)[x];
}

bool Image::writePng(const std::string& path) const {
    return _surface && cairo_surface_write_to_png(_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

bool writePng(const std::string& path, double scale, const Drawing& drawing, double width,
              double height) {
    Image image(width, height, scale);
    if (!image.valid()) return false;
    image.draw(drawing);
    return image.writePng(path);
}

} // namespace tl
