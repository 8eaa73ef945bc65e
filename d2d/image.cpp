/*
 * Draws a panel picture off screen in software and lets it be read by pixel or saved as PNG. The
 * constructor sets up COM, the WIC bitmap and a Direct2D target over it in turn; if a step fails
 * the target stays empty and draw answers false. D2DCanvas draws through the target into the
 * bitmap, from which pixel and writePng read. The bitmap holds premultiplied colour, which
 * writePng turns back before encoding.
 */
#include "d2d/image.hpp"

#include <cmath>
#include <vector>

#include "audiofile/wide_windows.hpp"
#include "d2d/canvas.hpp"
#include "d2d/fonts.hpp"

namespace tl {

Image::Image(double width, double height, double scale) : _scale(scale) {
    // Rounded up so that a part pixel at the edge is kept: 100.2 points at scale 1.5 are 150.3, so
    // 151 pixels. The negated test below also refuses NaN.
    const double w = std::ceil(width * scale), h = std::ceil(height * scale);
    // The sides a Cairo image may have, so that both make the same pictures.
    if (!(w >= 1 && h >= 1 && w <= 32767 && h <= 32767)) return;
    _width = int(w);
    _height = int(h);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE means the thread had COM already, yet it still owes a CoUninitialize; a failure,
    // such as another threading mode, owes none.
    _com = com == S_OK || com == S_FALSE;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IWICImagingFactory), _wic.outVoid())) ||
        FAILED(_wic->CreateBitmap(UINT(_width), UINT(_height), GUID_WICPixelFormat32bppPBGRA,
                                  WICBitmapCacheOnLoad, _bitmap.out())) ||
        FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                                 _factory.outVoid())))
        return;
    // At 96 DPI one unit is one pixel, which leaves all scaling to the canvas; format and alpha
    // must match the bitmap's.
    const D2D1_RENDER_TARGET_PROPERTIES properties = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_SOFTWARE,
        D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96, 96);
    if (FAILED(_factory->CreateWicBitmapRenderTarget(_bitmap.get(), properties, _target.out())))
        _target.reset();
    else {
        _target->BeginDraw();
        _target->Clear({0, 0, 0, 0});
        if (FAILED(_target->EndDraw())) _target.reset();
    }
}

Image::~Image() {
    // Left to themselves, the members would be released after this body, when COM may already be
    // shut down.
    _target.reset();
    _factory.reset();
    _bitmap.reset();
    _wic.reset();
    if (_com) CoUninitialize();
}

bool Image::draw(const Drawing& drawing) {
    if (!_target) return false;
    _target->BeginDraw();
    {
        // The canvas still calls the target in its destructor, so the inner block ends it before
        // EndDraw.
        D2DCanvas canvas(_target.get(), _scale);
        drawing(canvas);
    }
    return SUCCEEDED(_target->EndDraw());
}

// The value is premultiplied, as 0xAARRGGBB: full red at alpha 128 reads 0x80800000. Outside the
// image it is 0, the same as a clear pixel.
uint32_t Image::pixel(int x, int y) const {
    if (!_bitmap || x < 0 || y < 0 || x >= _width || y >= _height) return 0;
    const WICRect one{x, y, 1, 1};
    uint32_t value = 0;
    _bitmap->CopyPixels(&one, 4, 4, reinterpret_cast<BYTE*>(&value));
    return value;
}

bool writeBgraPng(IWICImagingFactory* wic, const std::string& path, int width, int height,
                  const std::vector<uint8_t>& pixels) {
    const UINT stride = UINT(width) * 4;
    if (!wic || width < 1 || height < 1 || pixels.size() != size_t(stride) * size_t(height))
        return false;
    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    auto* data = const_cast<BYTE*>(pixels.data()); // WritePixels only reads
    // The steps run in this order and stop at the first failure. SetPixelFormat may put another
    // format in `format`, so it is compared before any pixels are written.
    return SUCCEEDED(wic->CreateStream(stream.out())) &&
           SUCCEEDED(stream->InitializeFromFilename(widePath(path).c_str(), GENERIC_WRITE)) &&
           SUCCEEDED(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) &&
           SUCCEEDED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) &&
           SUCCEEDED(encoder->CreateNewFrame(frame.out(), options.out())) &&
           SUCCEEDED(frame->Initialize(options.get())) &&
           SUCCEEDED(frame->SetSize(UINT(width), UINT(height))) &&
           SUCCEEDED(frame->SetPixelFormat(&format)) && format == GUID_WICPixelFormat32bppBGRA &&
           SUCCEEDED(frame->WritePixels(UINT(height), stride, UINT(pixels.size()), data)) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

bool Image::writePng(const std::string& path) const {
    if (!_bitmap || !_wic) return false;
    // PNG keeps straight alpha: undo the premultiplication, as Cairo does.
    const UINT stride = UINT(_width) * 4;
    std::vector<BYTE> pixels(size_t(stride) * size_t(_height));
    if (FAILED(_bitmap->CopyPixels(nullptr, stride, UINT(pixels.size()), pixels.data())))
        return false;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // Alpha 0 would divide by zero and 255 changes nothing. Otherwise the division rounds to
        // nearest: a colour byte of 64 at alpha 128 becomes (64 * 255 + 64) / 128 = 128.
        const unsigned a = pixels[i + 3];
        if (a == 0 || a == 255) continue;
        for (size_t c = 0; c < 3; ++c)
            pixels[i + c] = BYTE(std::min(255u, (pixels[i + c] * 255 + a / 2) / a));
    }
    return writeBgraPng(_wic.get(), path, _width, _height, pixels);
}

bool writePng(const std::string& path, double scale, const Drawing& drawing, double width,
              double height) {
    Image image(width, height, scale);
    // A failed step ends the chain, so a drawing that went wrong is not written.
    return image.valid() && image.draw(drawing) && image.writePng(path);
}

} // namespace tl
