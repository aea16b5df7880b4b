#pragma once
// The picture behind both GDI-backed render targets and the bitmap class they create
// and draw. A render target draws into a premultiplied B, G, R, A buffer in memory and
// shows it with StretchDIBits.
#include <cstdint>
#include <vector>

#include "Shim.h"

namespace kelmar::d2d1 {

// The state both render targets share, with the buffer they draw into.
class GdiRenderTargetState {
 public:
  virtual ~GdiRenderTargetState() = default;
  // Shows the buffer where the target draws; the base has nowhere to draw.
  virtual HRESULT presentImpl() { return S_OK; }

  // Sizes an empty buffer (clamp-size) and fills it with the start-up colour; false
  // (and no buffer) when memory runs out, so the caller draws nothing.
  bool ensureBuffer();
  // Replaces the buffer by a fresh one of width x height in the start-up colour.
  bool recreateBuffer(std::uint32_t newWidth, std::uint32_t newHeight);
  void fillRectangleImpl(const D2D1_RECT_F* rect, ID2D1Brush* brush);
  void drawTextLayoutImpl(D2D1_POINT_2F origin, IDWriteTextLayout* layout, ID2D1Brush* brush);
  void drawBitmapImpl(ID2D1Bitmap* bitmap, const D2D1_RECT_F* destination, float opacity,
                      const D2D1_RECT_F* source);
  // Draws the whole buffer stretched onto (x, y, w, h) of `dc`.
  void stretchOnto(HDC dc, int x, int y, int w, int h);

  std::uint32_t width = 1;
  std::uint32_t height = 1;
  DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM;
  D2D1_ALPHA_MODE alphaMode = D2D1_ALPHA_MODE_PREMULTIPLIED;
  float dpiX = 96.0f;
  float dpiY = 96.0f;
  D2D1_MATRIX_3X2_F transform = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  D2D1_ANTIALIAS_MODE antialiasMode = static_cast<D2D1_ANTIALIAS_MODE>(0);
  D2D1_TEXT_ANTIALIAS_MODE textAntialiasMode = static_cast<D2D1_TEXT_ANTIALIAS_MODE>(0);
  D2D1_TAG tag1 = 0;
  D2D1_TAG tag2 = 0;
  std::uint32_t stride = 4;
  std::vector<std::uint8_t> pixels;
};

// Bitmap creation for a render target whose factory is `factory` (Part of both targets).
HRESULT createBitmap(ID2D1Factory* factory, D2D1_SIZE_U size, const void* source, UINT32 pitch,
                     const D2D1_BITMAP_PROPERTIES* properties, ID2D1Bitmap** out);
HRESULT createBitmapFromWicBitmap(ID2D1Factory* factory, IWICBitmapSource* source,
                                  const D2D1_BITMAP_PROPERTIES* properties, ID2D1Bitmap** out);

// This library's bitmap's pixels (B, G, R, A rows, 4 x width bytes each), or null for a
// bitmap of another implementation.
struct BitmapPixels {
  std::uint32_t width;
  std::uint32_t height;
  const std::vector<std::uint8_t>* pixels;
};
bool noopBitmapPixels(ID2D1Bitmap* bitmap, BitmapPixels& out);

}  // namespace kelmar::d2d1
