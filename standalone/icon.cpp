/*
 * Decodes the PNG images embedded in the program and strings them together as one list of numbers
 * for the window manager. Cairo pulls the bytes of each image through readFrom(), with a Reader
 * holding the position, and straight() converts each decoded pixel. The images keep the order of
 * the embedded table.
 */
#include "standalone/icon.hpp"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tesk {

struct Embedded {
    const unsigned char* data;
    std::size_t size;
};
extern const Embedded kIconPngs[]; // generated at build time
extern const std::size_t kIconPngCount;

namespace {

struct Reader {
    const Embedded& png;
    std::size_t at = 0;
};

cairo_status_t readFrom(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // Since at never passes size, the subtraction can't wrap; a request for more than is left
    // fails whole, without a partial copy.
    if (length > r->png.size - r->at) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->png.data + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// Cairo's pixels are premultiplied; the window manager's are not.
unsigned long straight(uint32_t pixel) {
    // For 0x80402010 alpha is 128, and 64 becomes (64 * 255 + 64) / 128 = 128, giving 0x80804020.
    // Adding a / 2 rounds to nearest; zero alpha would divide by zero.
    const uint32_t a = pixel >> 24;
    if (a == 0) return 0;
    auto channel = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
    return (unsigned long)(a << 24 | channel(pixel >> 16 & 0xFF) << 16 |
                           channel(pixel >> 8 & 0xFF) << 8 | channel(pixel & 0xFF));
}

} // namespace

std::vector<unsigned long> windowIcon() {
    std::vector<unsigned long> cardinals;
    for (std::size_t i = 0; i < kIconPngCount; ++i) {
        Reader reader{kIconPngs[i]};
        cairo_surface_t* image = cairo_image_surface_create_from_png_stream(readFrom, &reader);
        // Pixels are read below as 32 bits with alpha, so another format counts as a failure, and
        // one failure empties the whole result.
        const bool read = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
                          cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32;
        if (!read) {
            cairo_surface_destroy(image);
            return {};
        }
        cairo_surface_flush(image);
        const int width = cairo_image_surface_get_width(image);
        const int height = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* rows = cairo_image_surface_get_data(image);
        cardinals.push_back((unsigned long)width);
        cardinals.push_back((unsigned long)height);
        for (int y = 0; y < height; ++y) {
            // The stride is in bytes and may exceed width * 4, so rows are found through it.
            const auto* row = reinterpret_cast<const uint32_t*>(rows + std::ptrdiff_t(y) * stride);
            for (int x = 0; x < width; ++x)
                cardinals.push_back(straight(row[x]));
        }
        cairo_surface_destroy(image);
    }
    return cardinals;
}

} // namespace tesk
