// Bitmaps of the GDI-backed render targets: plain B, G, R, A pixel arrays created empty,
// from caller memory or from a WIC source, refilled from memory or from another bitmap of
// this library, and drawn nearest-pixel with straight-alpha blending.
#include <wincodec.h>

#include <cstring>
#include <new>

#include "PixelMaths.h"
#include "RenderTarget.h"

namespace kelmar::d2d1 {
namespace {

// WIC's pixel formats, spelt out so no GUID library is needed.
const GUID kWicPixelFormat32bppBGRA = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};
const GUID kWicPixelFormat32bppPBGRA = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};
const GUID kWicImagingFactoryClass = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};

class NoopBitmap;
// The vtable every NoopBitmap carries, recorded by the first one made: a bitmap of
// another implementation has another, and is told apart without reading anything
// beyond its vtable pointer (foreign COM objects carry no C++ type information).
void* volatile noopBitmapVtable = nullptr;

class NoopBitmap final : public ID2D1Bitmap, public RefCounted {
 public:
  // The factory must not be null: it is used at once, and the reference taken here lasts until the
  // destructor gives it back. When properties are given, format and alpha mode are taken over
  // unchecked; without them the field defaults stand.
  NoopBitmap(ID2D1Factory* factory, const D2D1_BITMAP_PROPERTIES* properties) : factory_(factory) {
    factory_->AddRef();
    if (properties) {
      format = properties->pixelFormat.format;
      alphaMode = properties->pixelFormat.alphaMode;
      // A resolution that is zero, negative or NaN fails the comparison and leaves 96 in place.
      // Each axis is judged alone, so 144 by 0 becomes 144 by 96.
      if (properties->dpiX > 0.0f) dpiX = properties->dpiX;
      if (properties->dpiY > 0.0f) dpiY = properties->dpiY;
    }
    // Reads the pointer at the very start of the object, the same one from() reads through
    // ID2D1Bitmap, so ID2D1Bitmap has to stay the first base. The class is final, so each
    // construction stores the same value and repeating the write changes nothing.
    InterlockedExchangePointer(const_cast<void**>(&noopBitmapVtable), *reinterpret_cast<void**>(this));
  }
  ~NoopBitmap() override { factory_->Release(); }

  // Returns a borrowed pointer, with no reference added. Until a first NoopBitmap exists the
  // recorded vtable is null and nothing matches.
  static NoopBitmap* from(ID2D1Bitmap* bitmap) {
    if (!bitmap) return nullptr;
    void* vtable = *reinterpret_cast<void**>(bitmap);
    return vtable == noopBitmapVtable ? static_cast<NoopBitmap*>(bitmap) : nullptr;
  }

  // Sizes (clamp-size) and zeroes the pixels; false when memory runs out.
  bool resize(std::uint32_t newWidth, std::uint32_t newHeight) {
    width = clampSize(newWidth);
    height = clampSize(newHeight);
    // Has to follow the clamping: rows are packed without padding, so the stride is four bytes for
    // each column actually kept, not for each one asked for.
    stride = 4 * width;
    try {
      // Widened before multiplying, so the byte count is not cut to 32 bits. Old contents are
      // overwritten too, so a bitmap that is resized starts again as all zeroes.
      pixels.assign(static_cast<size_t>(stride) * height, 0);
    } catch (const std::bad_alloc&) {
      // The swap gives the old storage back and leaves the array empty, which noopBitmapPixels
      // takes as nothing to draw.
      std::vector<std::uint8_t>().swap(pixels);
      return false;
    }
    return true;
  }

  HRESULT copyFromWicBitmap(IWICBitmapSource* source);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // ID2D1Bitmap derives from ID2D1Image and that from ID2D1Resource, so one pointer can serve
    // all three interfaces.
    return answerInterface<ID2D1Resource, ID2D1Image, ID2D1Bitmap>(static_cast<ID2D1Bitmap*>(this), iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  void STDMETHODCALLTYPE GetFactory(ID2D1Factory** out) const override {
    if (!out) return;
    // The caller receives a reference of its own and has to release it.
    factory_->AddRef();
    *out = factory_;
  }
  // The struct is written through the caller's pointer, which is also the return value. It is not
  // checked, so it must not be null; the same holds for the two getters that follow.
  D2D1_SIZE_F* STDMETHODCALLTYPE GetSize(D2D1_SIZE_F* out) const override {
    out->width = static_cast<float>(width);
    out->height = static_cast<float>(height);
    return out;
  }
  D2D1_SIZE_U* STDMETHODCALLTYPE GetPixelSize(D2D1_SIZE_U* out) const override {
    out->width = width;
    out->height = height;
    return out;
  }
  D2D1_PIXEL_FORMAT* STDMETHODCALLTYPE GetPixelFormat(D2D1_PIXEL_FORMAT* out) const override {
    out->format = format;
    out->alphaMode = alphaMode;
    return out;
  }
  void STDMETHODCALLTYPE GetDpi(FLOAT* x, FLOAT* y) const override {
    if (x) *x = dpiX;
    if (y) *y = dpiY;
  }
  // Copies raw bytes without scaling or converting; the format and alpha mode of the two bitmaps
  // are not compared. A bitmap of another implementation is skipped with success, leaving this one
  // as it was.
  HRESULT STDMETHODCALLTYPE CopyFromBitmap(const D2D1_POINT_2U* point, ID2D1Bitmap* bitmap,
                                           const D2D1_RECT_U* rect) override {
    if (!bitmap) return E_INVALIDARG;
    NoopBitmap* source = from(bitmap);
    if (!source) return S_OK;
    PixelRect area{0, 0, source->width, source->height};
    if (rect) area = {rect->left, rect->top, rect->right, rect->bottom};
    area = clipToBitmap(area, source->width, source->height);
    if (area.empty()) return S_OK;
    const std::uint32_t x = point ? point->x : 0;
    const std::uint32_t y = point ? point->y : 0;
    // Also keeps the unsigned subtractions below from wrapping round to huge counts.
    if (x >= width || y >= height) return S_OK;
    // The copy is cut to the room right of x: 30 columns placed at x = 90 in a bitmap 100 wide
    // become 10.
    const std::uint32_t columns = area.width() < width - x ? area.width() : width - x;
    const std::uint32_t rows = area.height() < height - y ? area.height() : height - y;
    for (std::uint32_t r = 0; r < rows; ++r) {
      // memmove: a bitmap may copy from itself.
      std::memmove(&pixels[static_cast<size_t>(y + r) * stride + 4 * x],
                   &source->pixels[static_cast<size_t>(area.top + r) * source->stride + 4 * area.left], 4 * columns);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyFromRenderTarget(const D2D1_POINT_2U*, ID2D1RenderTarget*,
                                                 const D2D1_RECT_U*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyFromMemory(const D2D1_RECT_U* rect, const void* source, UINT32 pitch) override {
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1Bitmap::CopyFromMemory\n");
    if (!source) return E_INVALIDARG;
    PixelRect area{0, 0, width, height};
    if (rect) area = {rect->left, rect->top, rect->right, rect->bottom};
    area = clipToBitmap(area, width, height);
    if (area.empty()) return S_OK;
    // Measured against the clipped area: 10 columns need a pitch of at least 40. An empty area has
    // already returned success, whatever its pitch.
    if (pitch < 4 * area.width()) return E_INVALIDARG;
    const auto* from = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t r = area.top; r < area.bottom; ++r) {
      std::memcpy(&pixels[static_cast<size_t>(r) * stride + 4 * area.left], from, 4 * area.width());
      from += pitch;
    }
    return S_OK;
  }

  std::uint32_t width = 1;
  std::uint32_t height = 1;
  DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM;
  D2D1_ALPHA_MODE alphaMode = D2D1_ALPHA_MODE_PREMULTIPLIED;
  float dpiX = 96.0f;
  float dpiY = 96.0f;
  // After a successful resize, stride is 4 * width and pixels holds stride * height bytes; the row
  // arithmetic in this file relies on both.
  std::uint32_t stride = 4;
  std::vector<std::uint8_t> pixels;

 private:
  ID2D1Factory* factory_;
};

HRESULT NoopBitmap::copyFromWicBitmap(IWICBitmapSource* source) {
  if (!source) return E_INVALIDARG;
  UINT sourceWidth = 0, sourceHeight = 0;
  const HRESULT sized = source->GetSize(&sourceWidth, &sourceHeight);
  if (FAILED(sized)) return sized;
  // From here the old pixels are gone: a later failure no longer leaves the previous picture.
  if (!resize(sourceWidth, sourceHeight)) return E_OUTOFMEMORY;

  // Gives reader a reference of its own, so the single Release at the end is right whether it
  // still names the source or the converter.
  source->AddRef();
  IWICBitmapSource* reader = source;
  WICPixelFormatGUID sourceFormat;
  // Both 32-bit BGRA forms are copied as they are, straight alpha included. Other formats go
  // through a converter to premultiplied BGRA; if any step of that fails, reader still names the
  // source and the result of CopyPixels decides.
  if (SUCCEEDED(source->GetPixelFormat(&sourceFormat)) && !IsEqualGUID(sourceFormat, kWicPixelFormat32bppPBGRA) &&
      !IsEqualGUID(sourceFormat, kWicPixelFormat32bppBGRA)) {
    IWICImagingFactory* wic = nullptr;
    if (SUCCEEDED(CoCreateInstance(kWicImagingFactoryClass, nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&wic))) &&
        wic) {
      IWICFormatConverter* converter = nullptr;
      if (SUCCEEDED(wic->CreateFormatConverter(&converter)) && converter) {
        if (SUCCEEDED(converter->Initialize(source, kWicPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                            WICBitmapPaletteTypeMedianCut))) {
          reader->Release();
          reader = converter;
        } else {
          converter->Release();
        }
      }
      wic->Release();
    }
  }
  const HRESULT copied = reader->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data());
  reader->Release();
  return copied;
}

// Gives either null or a bitmap whose pixels are allocated and zeroed; the caller owns the
// reference.
NoopBitmap* newBitmap(ID2D1Factory* factory, const D2D1_BITMAP_PROPERTIES* properties, std::uint32_t width,
                      std::uint32_t height) {
  auto* bitmap = new (std::nothrow) NoopBitmap(factory, properties);
  if (bitmap && !bitmap->resize(width, height)) {
    bitmap->Release();
    return nullptr;
  }
  return bitmap;
}

}  // namespace

HRESULT createBitmap(ID2D1Factory* factory, D2D1_SIZE_U size, const void* source, UINT32 pitch,
                     const D2D1_BITMAP_PROPERTIES* properties, ID2D1Bitmap** out) {
  if (!out) return E_POINTER;
  KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1RenderTarget::CreateBitmap\n");
  *out = nullptr;
  NoopBitmap* bitmap = newBitmap(factory, properties, size.width, size.height);
  if (!bitmap) return E_OUTOFMEMORY;
  if (source) {
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1Bitmap::CopyFromMemory\n");
    // Compared with the stride after clamping. On failure the bitmap is released and the caller's
    // pointer stays null.
    if (pitch < bitmap->stride) {
      bitmap->Release();
      return E_INVALIDARG;
    }
    const auto* from = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t row = 0; row < bitmap->height; ++row) {
      std::memcpy(&bitmap->pixels[static_cast<size_t>(row) * bitmap->stride], from + static_cast<size_t>(row) * pitch,
                  bitmap->stride);
    }
  }
  *out = bitmap;
  return S_OK;
}

HRESULT createBitmapFromWicBitmap(ID2D1Factory* factory, IWICBitmapSource* source,
                                  const D2D1_BITMAP_PROPERTIES* properties, ID2D1Bitmap** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The true size is known only once the source is asked, so a minimal bitmap is made first and
  // copyFromWicBitmap resizes it.
  NoopBitmap* bitmap = newBitmap(factory, properties, 1, 1);
  if (!bitmap) return E_OUTOFMEMORY;
  const HRESULT filled = bitmap->copyFromWicBitmap(source);
  *out = bitmap;
  if (FAILED(filled)) {
    // The caller still gets a bitmap (of whatever the fill left) and success; the
    // swallowed failure shows in the trace, once per process.
    static volatile LONG reported = 0;
    static volatile LONG traceCounter = 0;
    if (InterlockedExchange(&reported, 1) != 0) return S_OK;
    char message[96];
    // wsprintfA does not know the buffer's size; the finished text takes 62 of the 96 bytes,
    // closing NUL included.
    wsprintfA(message, "KelmarD2D1: CreateBitmapFromWicBitmap fill failed 0x%08lx\n", static_cast<unsigned long>(filled));
    trace_limited(message, &traceCounter);
    return S_OK;
  }
  return filled;
}

// Lends the pixel array without adding a reference, so the result is usable only while the bitmap
// lives. When the answer is false, out is untouched.
bool noopBitmapPixels(ID2D1Bitmap* bitmap, BitmapPixels& out) {
  NoopBitmap* own = NoopBitmap::from(bitmap);
  if (!own || own->pixels.empty()) return false;
  out = {own->width, own->height, &own->pixels};
  return true;
}

void GdiRenderTargetState::drawBitmapImpl(ID2D1Bitmap* bitmap, const D2D1_RECT_F* destination, float opacity,
                                          const D2D1_RECT_F* source) {
  KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1RenderTarget::DrawBitmap\n");
  // Written as a negated comparison so that a NaN opacity draws nothing, like zero or less.
  if (!bitmap || !(opacity > 0.0f) || !ensureBuffer()) return;
  BitmapPixels image;
  if (!noopBitmapPixels(bitmap, image)) return;
  float sx0 = 0.0f, sy0 = 0.0f;
  float sx1 = static_cast<float>(image.width), sy1 = static_cast<float>(image.height);
  if (source) {
    sx0 = source->left;
    sy0 = source->top;
    sx1 = source->right;
    sy1 = source->bottom;
  }
  const float sw = sx1 - sx0;
  const float sh = sy1 - sy0;
  // Without a destination the source part lands unscaled at the target's origin: source columns 10
  // to 30 fill 0 to 20.
  float dx0 = 0.0f, dy0 = 0.0f, dx1 = sw, dy1 = sh;
  if (destination) {
    dx0 = destination->left;
    dy0 = destination->top;
    dx1 = destination->right;
    dy1 = destination->bottom;
  }
  // Empty or reversed rectangles stop here, and so do NaN edges, since each comparison with NaN is
  // false. The scaling below therefore has positive extents to work with.
  if (!(sx1 > sx0) || !(sy1 > sy0) || !(dx0 < dx1) || !(dy0 < dy1)) return;
  // Here width and height are the render target's, not the image's.
  const PixelSpan columns = pixelSpan(dx0, dx1, width);
  const PixelSpan rows = pixelSpan(dy0, dy1, height);
  if (columns.empty() || rows.empty()) return;
  const std::uint32_t factor = opacityByte(opacity);
  const std::uint8_t* from = image.pixels->data();
  for (std::uint32_t y = rows.first; y < rows.end; ++y) {
    // Depends on y alone, so it is worked out once per row. It is given the destination's full
    // edges rather than the visible span.
    const std::uint32_t sy = nearestSourceIndex(y, sy0, sh, dy0, dy1, image.height);
    std::uint8_t* row = &pixels[static_cast<size_t>(y) * stride];
    for (std::uint32_t x = columns.first; x < columns.end; ++x) {
      const std::uint32_t sx = nearestSourceIndex(x, sx0, sw, dx0, dx1, image.width);
      // The image's rows are packed, so its width serves as the row step: row 2, column 3 of an
      // image 10 wide is pixel 23, at byte 92.
      blendBitmapPixel(row + 4 * x, from + (static_cast<size_t>(sy) * image.width + sx) * 4, factor);
    }
  }
}

}  // namespace kelmar::d2d1
