// The GDI-backed factory, its two render targets, the solid brush and the text renderer
// over DirectWrite's GDI interop. Drawing covers Clear, FillRectangle, DrawBitmap and
// DrawTextLayout; the rest of Direct2D answers with its documented codes or does
// nothing. A target shows its buffer at creation, BeginDraw, EndDraw, Resize and BindDC.
#include <dwrite.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "PixelMaths.h"
#include "RenderTarget.h"

namespace kelmar::d2d1 {
namespace {

// Objects start at createNoopFactory: the factory makes window and DC targets, and a target makes
// solid brushes and bitmaps. Each brush and target holds a reference to its factory, so the
// factory outlives them. Both targets inherit one template that forwards drawing to
// GdiRenderTargetState, whose pixel buffer is the shared state; a derived class adds only its
// destination and its presentImpl. Drawing changes memory alone, and the picture reaches the
// screen when presentImpl runs. Code that touches pixels, width or stride must first get true from
// ensureBuffer, which allocates on demand and settles the dimensions.
const D2D1_MATRIX_3X2_F kIdentity = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

// Common answer of the creation methods without an implementation. T is deduced from the out
// parameter, so one helper serves every interface type.
template <class T>
HRESULT notImplemented(T** out) {
  // Cleared so that a caller who ignores the result code finds null instead of a stale pointer.
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

// Reinterprets without copying, which holds only while Colour keeps the four floats r, g, b, a in
// the order of D2D1_COLOR_F. A null pointer stays null, and clearPixel and bgraFromColour rely on
// that to spot a missing colour.
const Colour* asColour(const D2D1_COLOR_F* colour) { return reinterpret_cast<const Colour*>(colour); }

// A colour, an opacity and a transform behind the COM interface. It does no drawing itself:
// fillRectangleImpl and drawTextLayoutImpl query it for ID2D1SolidColorBrush and read the colour
// and opacity at each call, so a change affects later draws only.
class NoopSolidColorBrush final : public ID2D1SolidColorBrush, public RefCounted {
 public:
  // The reference taken here is paid back in the destructor, so a caller may release the factory
  // while brushes are still alive.
  explicit NoopSolidColorBrush(ID2D1Factory* factory) : factory_(factory) { factory_->AddRef(); }
  ~NoopSolidColorBrush() override { factory_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answerInterface<ID2D1Resource, ID2D1Brush, ID2D1SolidColorBrush>(
        static_cast<ID2D1SolidColorBrush*>(this), iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  void STDMETHODCALLTYPE GetFactory(ID2D1Factory** out) const override {
    if (!out) return;
    // The caller receives its own reference, as COM requires of an out pointer, and must release
    // it.
    factory_->AddRef();
    *out = factory_;
  }
  // Stored as given, without a range check; the limit to 0..255 comes later, when unitByte turns
  // the product of alpha and opacity into a byte.
  void STDMETHODCALLTYPE SetOpacity(FLOAT opacity) override { opacity_ = opacity; }
  void STDMETHODCALLTYPE SetTransform(const D2D1_MATRIX_3X2_F* transform) override {
    // A null matrix resets to identity instead of leaving the old one in place.
    transform_ = transform ? *transform : kIdentity;
  }
  FLOAT STDMETHODCALLTYPE GetOpacity() const override { return opacity_; }
  void STDMETHODCALLTYPE GetTransform(D2D1_MATRIX_3X2_F* out) const override {
    if (out) *out = transform_;
  }
  void STDMETHODCALLTYPE SetColor(const D2D1_COLOR_F* colour) override {
    // A null colour leaves the current one unchanged, unlike SetTransform, where null means reset.
    if (colour) colour_ = *colour;
  }
  // The struct is written to storage the caller supplies and the same pointer is returned, so out
  // must not be null. The drawing methods pass a local variable.
  D2D1_COLOR_F* STDMETHODCALLTYPE GetColor(D2D1_COLOR_F* out) const override {
    *out = colour_;
    return out;
  }

 private:
  ID2D1Factory* factory_;
  float opacity_ = 1.0f;
  D2D1_MATRIX_3X2_F transform_ = kIdentity;
  // Opaque black, which is what CreateSolidColorBrush yields when it is given no colour.
  D2D1_COLOR_F colour_ = {0.0f, 0.0f, 0.0f, 1.0f};
};

// Hands DirectWrite's glyph runs to the bitmap render target. It lives on the stack of
// one DrawTextLayout call, so it counts no references.
class GdiTextRenderer final : public IDWriteTextRenderer {
 public:
  // Keeps plain pointers without AddRef. The target and params must outlive the renderer, which
  // holds because drawTextLayoutImpl releases them only after the renderer's scope has ended.
  GdiTextRenderer(IDWriteBitmapRenderTarget* target, IDWriteRenderingParams* params, COLORREF colour)
      : target_(target), params_(params), colour_(colour) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IDWritePixelSnapping)) ||
        IsEqualGUID(iid, __uuidof(IDWriteTextRenderer))) {
      *out = static_cast<IDWriteTextRenderer*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A constant count means Release never deletes, as it must not for a stack object. A renderer
  // kept by a callee beyond the Draw call would dangle.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE IsPixelSnappingDisabled(void*, WINBOOL* disabled) override {
    // FALSE leaves pixel snapping on, so DirectWrite may align baselines to whole pixels.
    if (disabled) *disabled = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentTransform(void*, DWRITE_MATRIX* transform) override {
    // Answers from the bitmap target, so the layout sees the matrix that drawTextLayoutImpl set.
    // That matrix must therefore be in place before layout->Draw starts calling back.
    return target_->GetCurrentTransform(transform);
  }
  HRESULT STDMETHODCALLTYPE GetPixelsPerDip(void*, FLOAT* pixelsPerDip) override {
    if (pixelsPerDip) *pixelsPerDip = target_->GetPixelsPerDip();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawGlyphRun(void*, FLOAT x, FLOAT y, DWRITE_MEASURING_MODE mode,
                                         const DWRITE_GLYPH_RUN* run, const DWRITE_GLYPH_RUN_DESCRIPTION*,
                                         IUnknown*) override {
    // The one callback that puts ink down. The origin is passed on in DIPs, and the bitmap target
    // applies its own transform and pixels-per-DIP. The last argument is null because the painted
    // bounds are not needed.
    return target_->DrawGlyphRun(x, y, mode, run, params_, colour_, nullptr);
  }
  HRESULT STDMETHODCALLTYPE DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*, IUnknown*) override {
    // Underlines, strikethroughs and inline objects are accepted but leave no mark; reporting
    // success lets the layout carry on with its remaining runs.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*,
                                              IUnknown*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, WINBOOL, WINBOOL,
                                             IUnknown*) override {
    return S_OK;
  }

 private:
  IDWriteBitmapRenderTarget* target_;
  IDWriteRenderingParams* params_;
  COLORREF colour_;
};

using DWriteCreateFactoryFunction = HRESULT(WINAPI*)(DWRITE_FACTORY_TYPE, REFIID, IUnknown**);

// The process's shared DirectWrite factory, tried once; null for good when dwrite.dll or
// its factory cannot be had.
IDWriteFactory* sharedDWriteFactory() {
  // A function-local static is initialised once, even with several threads calling, and its result
  // is kept, failure included. The factory is never released and lives as long as the module.
  static IDWriteFactory* const factory = [] {
    IDWriteFactory* made = nullptr;
    // Loaded by hand rather than linked, so a system without the library loses text drawing only.
    // The module handle is never freed, because the factory's code lives in it.
    HMODULE module = LoadLibraryW(L"dwrite.dll");
    if (!module) return made;
    // The step through void* avoids a direct cast between unrelated function pointer types, which
    // some compilers warn about.
    auto create = reinterpret_cast<DWriteCreateFactoryFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "DWriteCreateFactory")));
    if (!create) return made;
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), &unknown))) {
      made = static_cast<IDWriteFactory*>(unknown);
    }
    return made;
  }();
  return factory;
}

// The row of the DIB that holds picture row `row` (DIBs may be stored bottom-up).
std::uint8_t* dibRow(const DIBSECTION& dib, std::uint32_t row) {
  // Picture rows count from the top. With a positive biHeight the first row in memory is the
  // bottom one: for a height of 100, row 0 maps to memory row 99 and row 99 to 0. Otherwise the
  // row number is used as it is. The caller must keep row below bmHeight, or the unsigned
  // subtraction wraps.
  auto* bits = static_cast<std::uint8_t*>(dib.dsBm.bmBits);
  const std::uint32_t memoryRow = dib.dsBmih.biHeight > 0 ? static_cast<std::uint32_t>(dib.dsBm.bmHeight) - 1 - row : row;
  return bits + static_cast<size_t>(memoryRow) * static_cast<size_t>(dib.dsBm.bmWidthBytes);
}

// The ID2D1RenderTarget part of both targets, over their shared state.
template <class Interface>
class GdiRenderTarget : public Interface, public RefCounted, public GdiRenderTargetState {
 public:
  explicit GdiRenderTarget(ID2D1Factory* factory) : factory_(factory) { factory_->AddRef(); }
  ~GdiRenderTarget() override { factory_->Release(); }

  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  void STDMETHODCALLTYPE GetFactory(ID2D1Factory** out) const override {
    if (!out) return;
    factory_->AddRef();
    *out = factory_;
  }

  HRESULT STDMETHODCALLTYPE CreateBitmap(D2D1_SIZE_U size, const void* source, UINT32 pitch,
                                         const D2D1_BITMAP_PROPERTIES* properties, ID2D1Bitmap** out) override {
    return createBitmap(factory_, size, source, pitch, properties, out);
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapFromWicBitmap(IWICBitmapSource* source,
                                                      const D2D1_BITMAP_PROPERTIES* properties,
                                                      ID2D1Bitmap** out) override {
    return createBitmapFromWicBitmap(factory_, source, properties, out);
  }
  HRESULT STDMETHODCALLTYPE CreateSharedBitmap(REFIID, void*, const D2D1_BITMAP_PROPERTIES*,
                                               ID2D1Bitmap** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateBitmapBrush(ID2D1Bitmap*, const D2D1_BITMAP_BRUSH_PROPERTIES*,
                                              const D2D1_BRUSH_PROPERTIES*, ID2D1BitmapBrush** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateSolidColorBrush(const D2D1_COLOR_F* colour, const D2D1_BRUSH_PROPERTIES* properties,
                                                  ID2D1SolidColorBrush** out) override {
    if (!out) return E_POINTER;
    // The nothrow form turns a failed allocation into a null pointer and then E_OUTOFMEMORY, since
    // no exception may cross a COM call.
    auto* brush = new (std::nothrow) NoopSolidColorBrush(factory_);
    if (!brush) {
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    // Missing arguments leave the brush's own defaults: opaque black, opacity 1 and the identity
    // transform.
    if (colour) brush->SetColor(colour);
    if (properties) {
      brush->SetOpacity(properties->opacity);
      brush->SetTransform(&properties->transform);
    }
    *out = brush;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateGradientStopCollection(const D2D1_GRADIENT_STOP*, UINT, D2D1_GAMMA, D2D1_EXTEND_MODE,
                                                         ID2D1GradientStopCollection** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateLinearGradientBrush(const D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES*,
                                                      const D2D1_BRUSH_PROPERTIES*, ID2D1GradientStopCollection*,
                                                      ID2D1LinearGradientBrush** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateRadialGradientBrush(const D2D1_RADIAL_GRADIENT_BRUSH_PROPERTIES*,
                                                      const D2D1_BRUSH_PROPERTIES*, ID2D1GradientStopCollection*,
                                                      ID2D1RadialGradientBrush** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateCompatibleRenderTarget(const D2D1_SIZE_F*, const D2D1_SIZE_U*,
                                                         const D2D1_PIXEL_FORMAT*, D2D1_COMPATIBLE_RENDER_TARGET_OPTIONS,
                                                         ID2D1BitmapRenderTarget** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateLayer(const D2D1_SIZE_F*, ID2D1Layer** out) override { return notImplemented(out); }
  HRESULT STDMETHODCALLTYPE CreateMesh(ID2D1Mesh** out) override { return notImplemented(out); }

  // The empty drawing methods from here on accept the call and leave the buffer untouched. They
  // return void, so a caller gets no sign that nothing was drawn.
  void STDMETHODCALLTYPE DrawLine(D2D1_POINT_2F, D2D1_POINT_2F, ID2D1Brush*, FLOAT, ID2D1StrokeStyle*) override {}
  void STDMETHODCALLTYPE DrawRectangle(const D2D1_RECT_F*, ID2D1Brush*, FLOAT, ID2D1StrokeStyle*) override {}
  void STDMETHODCALLTYPE FillRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush) override {
    fillRectangleImpl(rect, brush);
  }
  void STDMETHODCALLTYPE DrawRoundedRectangle(const D2D1_ROUNDED_RECT*, ID2D1Brush*, FLOAT,
                                              ID2D1StrokeStyle*) override {}
  void STDMETHODCALLTYPE FillRoundedRectangle(const D2D1_ROUNDED_RECT*, ID2D1Brush*) override {}
  void STDMETHODCALLTYPE DrawEllipse(const D2D1_ELLIPSE*, ID2D1Brush*, FLOAT, ID2D1StrokeStyle*) override {}
  void STDMETHODCALLTYPE FillEllipse(const D2D1_ELLIPSE*, ID2D1Brush*) override {}
  void STDMETHODCALLTYPE DrawGeometry(ID2D1Geometry*, ID2D1Brush*, FLOAT, ID2D1StrokeStyle*) override {}
  void STDMETHODCALLTYPE FillGeometry(ID2D1Geometry*, ID2D1Brush*, ID2D1Brush*) override {}
  void STDMETHODCALLTYPE FillMesh(ID2D1Mesh*, ID2D1Brush*) override {}
  void STDMETHODCALLTYPE FillOpacityMask(ID2D1Bitmap*, ID2D1Brush*, D2D1_OPACITY_MASK_CONTENT, const D2D1_RECT_F*,
                                         const D2D1_RECT_F*) override {}
  void STDMETHODCALLTYPE DrawBitmap(ID2D1Bitmap* bitmap, const D2D1_RECT_F* destination, FLOAT opacity,
                                    D2D1_BITMAP_INTERPOLATION_MODE, const D2D1_RECT_F* source) override {
    drawBitmapImpl(bitmap, destination, opacity, source);
  }
  void STDMETHODCALLTYPE DrawText(const WCHAR*, UINT, IDWriteTextFormat*, const D2D1_RECT_F*, ID2D1Brush*,
                                  D2D1_DRAW_TEXT_OPTIONS, DWRITE_MEASURING_MODE) override {}
  void STDMETHODCALLTYPE DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* layout, ID2D1Brush* brush,
                                        D2D1_DRAW_TEXT_OPTIONS) override {
    drawTextLayoutImpl(origin, layout, brush);
  }
  void STDMETHODCALLTYPE DrawGlyphRun(D2D1_POINT_2F, const DWRITE_GLYPH_RUN*, ID2D1Brush*,
                                      DWRITE_MEASURING_MODE) override {}
  // The matrix affects text, where drawTextLayoutImpl hands it to DirectWrite; fillRectangleImpl
  // takes its rectangle directly in buffer pixels.
  void STDMETHODCALLTYPE SetTransform(const D2D1_MATRIX_3X2_F* m) override { transform = m ? *m : kIdentity; }
  void STDMETHODCALLTYPE GetTransform(D2D1_MATRIX_3X2_F* out) const override {
    if (out) *out = transform;
  }
  void STDMETHODCALLTYPE SetAntialiasMode(D2D1_ANTIALIAS_MODE mode) override { antialiasMode = mode; }
  D2D1_ANTIALIAS_MODE STDMETHODCALLTYPE GetAntialiasMode() const override { return antialiasMode; }
  void STDMETHODCALLTYPE SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE mode) override { textAntialiasMode = mode; }
  D2D1_TEXT_ANTIALIAS_MODE STDMETHODCALLTYPE GetTextAntialiasMode() const override { return textAntialiasMode; }
  void STDMETHODCALLTYPE SetTextRenderingParams(IDWriteRenderingParams*) override {}
  void STDMETHODCALLTYPE GetTextRenderingParams(IDWriteRenderingParams** out) const override {
    // No parameters are ever stored, so the getter reports none; null also keeps the caller from
    // releasing a stale pointer.
    if (out) *out = nullptr;
  }
  void STDMETHODCALLTYPE SetTags(D2D1_TAG first, D2D1_TAG second) override {
    tag1 = first;
    tag2 = second;
  }
  void STDMETHODCALLTYPE GetTags(D2D1_TAG* first, D2D1_TAG* second) const override { tagsOut(first, second); }
  void STDMETHODCALLTYPE PushLayer(const D2D1_LAYER_PARAMETERS*, ID2D1Layer*) override {}
  void STDMETHODCALLTYPE PopLayer() override {}
  HRESULT STDMETHODCALLTYPE Flush(D2D1_TAG* first, D2D1_TAG* second) override {
    // Reports the tags without presenting; the picture is shown at EndDraw, not here.
    tagsOut(first, second);
    return S_OK;
  }
  void STDMETHODCALLTYPE SaveDrawingState(ID2D1DrawingStateBlock*) const override {}
  void STDMETHODCALLTYPE RestoreDrawingState(ID2D1DrawingStateBlock*) override {}
  void STDMETHODCALLTYPE PushAxisAlignedClip(const D2D1_RECT_F*, D2D1_ANTIALIAS_MODE) override {}
  void STDMETHODCALLTYPE PopAxisAlignedClip() override {}
  void STDMETHODCALLTYPE Clear(const D2D1_COLOR_F* colour) override {
    // Without a buffer there is nothing to fill. The check also allocates one if an earlier
    // attempt ran out of memory.
    if (!ensureBuffer()) return;
    const std::uint32_t value = clearPixel(asColour(colour));
    // Every pixel is overwritten, not blended, so a half-transparent colour replaces the old
    // content with its premultiplied value. The buffer size is a multiple of 4, so the loop ends
    // exactly at the last pixel.
    for (size_t offset = 0; offset + 4 <= pixels.size(); offset += 4) storePixel(&pixels[offset], value);
  }
  void STDMETHODCALLTYPE BeginDraw() override {
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1RenderTarget::BeginDraw startup present\n");
    // Does not reset the picture: an existing buffer keeps the previous frame, which is what gets
    // shown here until the caller draws and EndDraw presents again.
    ensureBuffer();
    presentImpl();
  }
  HRESULT STDMETHODCALLTYPE EndDraw(D2D1_TAG* first, D2D1_TAG* second) override {
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1RenderTarget::EndDraw\n");
    // The step that makes the drawing calls since BeginDraw visible. The result is S_OK whatever
    // happened to the individual draws, so a caller is never told to recreate the target.
    presentImpl();
    tagsOut(first, second);
    return S_OK;
  }
  D2D1_PIXEL_FORMAT* STDMETHODCALLTYPE GetPixelFormat(D2D1_PIXEL_FORMAT* out) const override {
    out->format = format;
    out->alphaMode = alphaMode;
    return out;
  }
  // The values reach text scaling only, through dpiX in drawTextLayoutImpl. GetSize and
  // fillRectangleImpl do not use them.
  void STDMETHODCALLTYPE SetDpi(FLOAT x, FLOAT y) override {
    dpiX = x;
    dpiY = y;
  }
  void STDMETHODCALLTYPE GetDpi(FLOAT* x, FLOAT* y) const override {
    if (x) *x = dpiX;
    if (y) *y = dpiY;
  }
  D2D1_SIZE_F* STDMETHODCALLTYPE GetSize(D2D1_SIZE_F* out) const override {
    // The pixel size as floats, with no DPI division: an 800 x 600 buffer reports 800 x 600 even
    // after SetDpi(192, 192).
    out->width = static_cast<float>(width);
    out->height = static_cast<float>(height);
    return out;
  }
  D2D1_SIZE_U* STDMETHODCALLTYPE GetPixelSize(D2D1_SIZE_U* out) const override {
    out->width = width;
    out->height = height;
    return out;
  }
  UINT32 STDMETHODCALLTYPE GetMaximumBitmapSize() const override { return kMaximumDimension; }
  BOOL STDMETHODCALLTYPE IsSupported(const D2D1_RENDER_TARGET_PROPERTIES*) const override { return TRUE; }

 protected:
  void tagsOut(D2D1_TAG* first, D2D1_TAG* second) const {
    // Either pointer may be null, since callers of EndDraw and Flush often want no tags.
    if (first) *first = tag1;
    if (second) *second = tag2;
  }

  ID2D1Factory* factory_;
};

// Shows its buffer in a window's client area. It holds the window handle without owning it and
// fetches a fresh DC for each present, so nothing is kept between frames.
class NoopHwndRenderTarget final : public GdiRenderTarget<ID2D1HwndRenderTarget> {
 public:
  NoopHwndRenderTarget(ID2D1Factory* factory, HWND window) : GdiRenderTarget(factory), window_(window) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // ID2D1RenderTarget, but not ID2D1HwndRenderTarget's own identifier.
    return answerInterface<ID2D1Resource, ID2D1RenderTarget>(static_cast<ID2D1HwndRenderTarget*>(this), iid, out);
  }
  D2D1_WINDOW_STATE STDMETHODCALLTYPE CheckWindowState() override { return D2D1_WINDOW_STATE_NONE; }
  HRESULT STDMETHODCALLTYPE Resize(const D2D1_SIZE_U* size) override {
    // The old picture is dropped, not scaled: recreateBuffer starts again in the start-up colour,
    // so the caller has to redraw. A null size keeps the buffer and merely presents it. Clamping
    // turns a 0 x 600 request into 1 x 600.
    if (size) recreateBuffer(clampSize(size->width), clampSize(size->height));
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1HwndRenderTarget::Resize startup present\n");
    presentImpl();
    return S_OK;
  }
  HWND STDMETHODCALLTYPE GetHwnd() const override { return window_; }

  HRESULT presentImpl() override {
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: GDI StretchDIBits present\n");
    // ensureBuffer comes first because it may also clamp width and height, which are used as the
    // default extent just below.
    if (!ensureBuffer() || !window_) return S_OK;
    RECT client;
    int x = 0, y = 0, w = static_cast<int>(width), h = static_cast<int>(height);
    // The buffer is stretched over the whole client area, so a window that grew from 400 to 800
    // pixels without a Resize shows the picture at double width. When the client area is empty, as
    // for a minimised window, the buffer's own size at 0, 0 is used instead.
    if (GetClientRect(window_, &client) && client.left < client.right && client.top < client.bottom) {
      x = client.left;
      y = client.top;
      w = client.right - client.left;
      h = client.bottom - client.top;
    }
    HDC dc = GetDC(window_);
    if (!dc) return S_OK;
    stretchOnto(dc, x, y, w, h);
    // Each successful GetDC needs its ReleaseDC, so an early return added between the two would
    // leak the DC.
    ReleaseDC(window_, dc);
    return S_OK;
  }

 private:
  HWND window_;
};

// Shows its buffer in a rectangle of a DC supplied through BindDC. Before the first bind dc_ is
// null and presenting does nothing.
class NoopDCRenderTarget final : public GdiRenderTarget<ID2D1DCRenderTarget> {
 public:
  explicit NoopDCRenderTarget(ID2D1Factory* factory) : GdiRenderTarget(factory) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answerInterface<ID2D1Resource, ID2D1RenderTarget, ID2D1DCRenderTarget>(
        static_cast<ID2D1DCRenderTarget*>(this), iid, out);
  }
  HRESULT STDMETHODCALLTYPE BindDC(const HDC dc, const RECT* rect) override {
    // The handle is borrowed: it is never released here, yet BeginDraw and EndDraw draw to it
    // again, so it has to stay valid until another one is bound.
    dc_ = dc;
    if (rect) {
      bound_ = *rect;
      // Computed wide so that extreme rectangles cannot overflow.
      const long long w = static_cast<long long>(rect->right) - rect->left;
      const long long h = static_cast<long long>(rect->bottom) - rect->top;
      // Brings an extent into 1..8192 while it is still 64 bits wide, because narrowing first
      // could wrap. An inverted or empty side gives 1, 300 stays 300, and 4294967295, the widest a
      // RECT can span, gives 8192.
      const auto side = [](long long v) {
        return clampSize(v <= 0 ? 1u : v > kMaximumDimension ? kMaximumDimension : static_cast<std::uint32_t>(v));
      };
      // Every bind with a rectangle starts a new picture, even when the size is unchanged, so
      // earlier drawing does not carry over.
      recreateBuffer(side(w), side(h));
    } else {
      // Without a rectangle the buffer and its contents stay, and are placed unscaled at the DC's
      // origin.
      bound_ = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    }
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1DCRenderTarget::BindDC startup present\n");
    presentImpl();
    return S_OK;
  }

  HRESULT presentImpl() override {
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: GDI StretchDIBits present\n");
    if (!ensureBuffer() || !dc_) return S_OK;
    const long long w = static_cast<long long>(bound_.right) - bound_.left;
    const long long h = static_cast<long long>(bound_.bottom) - bound_.top;
    // The destination keeps the bound extent, not the buffer's: a 10000-wide rectangle has an
    // 8192-wide buffer that is stretched back to 10000. The extent is held to 1..INT_MAX because
    // the subtraction of two LONGs may exceed an int.
    stretchOnto(dc_, bound_.left, bound_.top, w < 1 ? 1 : static_cast<int>(std::min<long long>(w, INT_MAX)),
                h < 1 ? 1 : static_cast<int>(std::min<long long>(h, INT_MAX)));
    return S_OK;
  }

 private:
  HDC dc_ = nullptr;
  RECT bound_ = {0, 0, 1, 1};
};

// Root object of the library. It has no state beyond its reference count; the creation methods for
// targets pass `this` on, and each target keeps it alive.
class NoopFactory final : public ID2D1Factory, public RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answerInterface<ID2D1Factory>(static_cast<ID2D1Factory*>(this), iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE ReloadSystemMetrics() override { return S_OK; }
  void STDMETHODCALLTYPE GetDesktopDpi(FLOAT* x, FLOAT* y) override {
    // The same 96 that a new target starts with, so by default one DIP equals one pixel. The
    // desktop's real setting is not consulted.
    if (x) *x = 96.0f;
    if (y) *y = 96.0f;
  }
  HRESULT STDMETHODCALLTYPE CreateRectangleGeometry(const D2D1_RECT_F*, ID2D1RectangleGeometry** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateRoundedRectangleGeometry(const D2D1_ROUNDED_RECT*,
                                                           ID2D1RoundedRectangleGeometry** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateEllipseGeometry(const D2D1_ELLIPSE*, ID2D1EllipseGeometry** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateGeometryGroup(D2D1_FILL_MODE, ID2D1Geometry**, UINT,
                                                ID2D1GeometryGroup** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateTransformedGeometry(ID2D1Geometry*, const D2D1_MATRIX_3X2_F*,
                                                      ID2D1TransformedGeometry** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreatePathGeometry(ID2D1PathGeometry** out) override { return notImplemented(out); }
  HRESULT STDMETHODCALLTYPE CreateStrokeStyle(const D2D1_STROKE_STYLE_PROPERTIES*, const FLOAT*, UINT,
                                              ID2D1StrokeStyle** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateDrawingStateBlock(const D2D1_DRAWING_STATE_DESCRIPTION*, IDWriteRenderingParams*,
                                                    ID2D1DrawingStateBlock** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateWicBitmapRenderTarget(IWICBitmap*, const D2D1_RENDER_TARGET_PROPERTIES*,
                                                        ID2D1RenderTarget** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateHwndRenderTarget(const D2D1_RENDER_TARGET_PROPERTIES*,
                                                   const D2D1_HWND_RENDER_TARGET_PROPERTIES* windowProperties,
                                                   ID2D1HwndRenderTarget** out) override {
    if (!out) return E_POINTER;
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1Factory::CreateHwndRenderTarget\n");
    std::uint32_t w = 1, h = 1;
    HWND window = nullptr;
    if (windowProperties) {
      window = windowProperties->hwnd;
      w = windowProperties->pixelSize.width;
      h = windowProperties->pixelSize.height;
      RECT client;
      // A zero in either dimension takes both from the client area: a request of 0 x 600 on an 800
      // x 500 window gives 800 x 500. If the query fails the zero remains, and clampSize below
      // makes it 1.
      if ((w == 0 || h == 0) && window && GetClientRect(window, &client)) {
        const LONG cw = client.right - client.left;
        const LONG ch = client.bottom - client.top;
        w = cw < 1 ? 1 : static_cast<std::uint32_t>(cw);
        h = ch < 1 ? 1 : static_cast<std::uint32_t>(ch);
      }
    }
    auto* target = new (std::nothrow) NoopHwndRenderTarget(this, window);
    // The buffer must exist before the target is handed out. On failure Release disposes of the
    // half-made target, and with it the factory reference its constructor took.
    if (!target || !target->recreateBuffer(clampSize(w), clampSize(h))) {
      if (target) target->Release();
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1HwndRenderTarget created startup present\n");
    // Paints the start-up colour at once, so the window shows a defined picture before the first
    // BeginDraw. The call has to follow recreateBuffer, which sets the size.
    target->presentImpl();
    *out = target;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateDxgiSurfaceRenderTarget(IDXGISurface*, const D2D1_RENDER_TARGET_PROPERTIES*,
                                                          ID2D1RenderTarget** out) override {
    return notImplemented(out);
  }
  HRESULT STDMETHODCALLTYPE CreateDCRenderTarget(const D2D1_RENDER_TARGET_PROPERTIES*,
                                                 ID2D1DCRenderTarget** out) override {
    if (!out) return E_POINTER;
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1Factory::CreateDCRenderTarget\n");
    auto* target = new (std::nothrow) NoopDCRenderTarget(this);
    // A 1 x 1 placeholder, since the real size arrives with BindDC. Nothing is presented here
    // because no DC is known yet.
    if (!target || !target->recreateBuffer(1, 1)) {
      if (target) target->Release();
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    KELMAR_D2D1_TRACE_SITE("KelmarD2D1: ID2D1DCRenderTarget created\n");
    *out = target;
    return S_OK;
  }
};

}  // namespace

// Returns null when memory runs out; otherwise the caller owns the new factory and must release
// it.
ID2D1Factory* createNoopFactory() { return new (std::nothrow) NoopFactory(); }

// An empty vector is the sign for "no buffer", and clampSize guarantees at least 4 bytes, so a
// successful allocation is never mistaken for a missing one. With both sides at most 8192 the
// largest buffer is 32768 * 8192 = 268435456 bytes. After a failure the vector is still empty, so
// the next call tries again.
bool GdiRenderTargetState::ensureBuffer() {
  if (!pixels.empty()) return true;
  width = clampSize(width);
  height = clampSize(height);
  stride = 4 * width;
  // Called from COM methods, through which no C++ exception may pass, so a failed allocation
  // becomes a return value.
  try {
    pixels.resize(static_cast<size_t>(stride) * height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t offset = 0; offset + 4 <= pixels.size(); offset += 4) storePixel(&pixels[offset], kStartupPixel);
  return true;
}

// Callers pass sizes already clamped, though ensureBuffer clamps again.
bool GdiRenderTargetState::recreateBuffer(std::uint32_t newWidth, std::uint32_t newHeight) {
  // Swapping with an empty temporary really frees the memory, where clear() would keep the
  // capacity. The old buffer is gone before the new one is requested, so the two never coexist,
  // and ensureBuffer sees an empty vector and allocates.
  std::vector<std::uint8_t>().swap(pixels);
  width = newWidth;
  height = newHeight;
  return ensureBuffer();
}

// Needs a filled buffer, which both presentImpl versions check through ensureBuffer before
// calling. The DC stays the caller's.
void GdiRenderTargetState::stretchOnto(HDC dc, int x, int y, int w, int h) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  // A negative height declares the rows top-down, matching the buffer, whose first row is the top
  // of the picture. A positive one would show it upside down.
  info.bmiHeader.biHeight = -static_cast<LONG>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  // With 32 bits and BI_RGB each pixel is read as B, G, R and an unused byte, so the buffer's
  // alpha has no effect on screen.
  info.bmiHeader.biCompression = BI_RGB;
  // COLORONCOLOR drops or repeats rows and columns when scaling, without mixing neighbouring
  // colours.
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, x, y, w, h, 0, 0, static_cast<int>(width), static_cast<int>(height), pixels.data(), &info,
                DIB_RGB_COLORS, SRCCOPY);
  // GDI may batch calls, so this pushes the drawing out before the method returns.
  GdiFlush();
}

// Fills whole pixels with one premultiplied value; no edge is antialiased. The rectangle is in
// buffer pixels, and a null one covers the whole buffer.
void GdiRenderTargetState::fillRectangleImpl(const D2D1_RECT_F* rect, ID2D1Brush* brush) {
  if (!brush || !ensureBuffer()) return;
  const float opacity = brush->GetOpacity();
  D2D1_COLOR_F colour = {0.0f, 0.0f, 0.0f, 1.0f};
  ID2D1SolidColorBrush* solid = nullptr;
  // A brush that is not a solid colour keeps the opaque black default above and its own opacity.
  // The query adds a reference, so it is released as soon as the colour is read.
  if (SUCCEEDED(brush->QueryInterface(__uuidof(ID2D1SolidColorBrush), reinterpret_cast<void**>(&solid))) && solid) {
    solid->GetColor(&colour);
    solid->Release();
  }
  PixelSpan columns{0, width};
  PixelSpan rows{0, height};
  if (rect) {
    // Spans grow outwards to every pixel they touch: left 1.2 and right 3.5 give [1, 4), that is
    // columns 1, 2 and 3. Being cut to the buffer's limits, they keep the loops below inside the
    // vector.
    columns = pixelSpan(rect->left, rect->right, width);
    rows = pixelSpan(rect->top, rect->bottom, height);
  }
  if (columns.empty() || rows.empty()) return;
  // Colour (1, 0, 0) with alpha 0.5 at opacity 0.5 has a = 0.25, and 0.25 * 255 + 0.5 = 64.25
  // gives 64 for both alpha and red: 0x40400000.
  const std::uint32_t source = bgraFromColour(asColour(&colour), opacity);
  // Tests the rounded alpha, so a product such as 0.001 also ends here; blendFillPixel expects an
  // alpha above 0.
  if ((source >> 24) == 0) return;
  for (std::uint32_t y = rows.first; y < rows.end; ++y) {
    std::uint8_t* row = &pixels[static_cast<size_t>(y) * stride];
    for (std::uint32_t x = columns.first; x < columns.end; ++x) blendFillPixel(row + 4 * x, source);
  }
}

// Lets DirectWrite draw on a GDI bitmap of the buffer's size: the picture is copied in, the layout
// is drawn over it, and the colours are copied back. A failure at any step before the copying
// leaves the buffer as it was. The bitmap target is created anew for each call, so the cost grows
// with the buffer size, not the length of the text.
void GdiRenderTargetState::drawTextLayoutImpl(D2D1_POINT_2F origin, IDWriteTextLayout* layout, ID2D1Brush* brush) {
  if (!layout || !brush) return;
  ID2D1SolidColorBrush* solid = nullptr;
  if (FAILED(brush->QueryInterface(__uuidof(ID2D1SolidColorBrush), reinterpret_cast<void**>(&solid))) || !solid) {
    return;
  }
  D2D1_COLOR_F colour;
  solid->GetColor(&colour);
  solid->Release();
  const float effective = brush->GetOpacity() * colour.a;
  // Written as a negated comparison so that NaN returns as well as zero and negative values.
  // ensureBuffer comes before width and height are used to size the bitmap target.
  if (!(effective > 0.0f) || !ensureBuffer()) return;
  IDWriteFactory* factory = sharedDWriteFactory();
  if (!factory) return;

  // All three start as null, so the releases at the end work however far the chain of calls below
  // got.
  IDWriteGdiInterop* interop = nullptr;
  IDWriteBitmapRenderTarget* target = nullptr;
  IDWriteRenderingParams* params = nullptr;
  if (SUCCEEDED(factory->GetGdiInterop(&interop)) && interop &&
      SUCCEEDED(interop->CreateBitmapRenderTarget(nullptr, width, height, &target)) && target &&
      SUCCEEDED(factory->CreateRenderingParams(&params)) && params) {
    HDC dc = target->GetMemoryDC();
    HGDIOBJ bitmap = dc ? GetCurrentObject(dc, OBJ_BITMAP) : nullptr;
    DIBSECTION dib;
    std::memset(&dib, 0, sizeof dib);
    // GetObjectW fills a whole DIBSECTION only for a DIB section; for an ordinary bitmap it
    // returns a smaller size and there are no bits to reach. The format and size checks matter
    // just as much, because the copy loops use this buffer's width, height and stride for both
    // sides and would overrun a smaller bitmap.
    if (bitmap && GetObjectW(bitmap, sizeof dib, &dib) == static_cast<int>(sizeof dib) && dib.dsBm.bmBits &&
        dib.dsBm.bmBitsPixel == 32 && static_cast<std::uint32_t>(dib.dsBm.bmWidth) == width &&
        static_cast<std::uint32_t>(dib.dsBm.bmHeight) == height) {
      // The existing picture goes in first, so that antialiased glyph edges mix with what lies
      // behind them, and so that copying everything back does not erase it.
      for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(dibRow(dib, y), &pixels[static_cast<size_t>(y) * stride], stride);
      }
      // 144 DPI gives 1.5 pixels per DIP; zero, negative or NaN falls back to 1. The horizontal
      // value serves both directions. This and the transform must be set before Draw, since the
      // renderer's callbacks read them from the target.
      target->SetPixelsPerDip(dpiX > 0.0f ? dpiX / 96.0f : 1.0f);
      const DWRITE_MATRIX matrix = {transform._11, transform._12, transform._21,
                                    transform._22, transform._31, transform._32};
      target->SetCurrentTransform(&matrix);
      GdiTextRenderer renderer(target, params,
                               RGB(unitByte(colour.r), unitByte(colour.g), unitByte(colour.b)));
      layout->Draw(nullptr, &renderer, origin.x, origin.y);
      // The memory is read directly next, so batched GDI work has to be finished first, or some
      // glyphs could be missing from the copy.
      GdiFlush();
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* from = dibRow(dib, y);
        std::uint8_t* to = &pixels[static_cast<size_t>(y) * stride];
        // Three bytes per pixel: blue, green and red are taken over, while the buffer keeps its
        // own alpha because GDI drawing does not maintain that byte.
        for (std::uint32_t x = 0; x < width; ++x) std::memcpy(to + 4 * x, from + 4 * x, 3);
      }
    }
  }
  if (params) params->Release();
  if (target) target->Release();
  if (interop) interop->Release();
}

}  // namespace kelmar::d2d1
