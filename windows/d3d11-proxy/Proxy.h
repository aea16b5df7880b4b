#pragma once
// Shared parts of kelmard3d11.dll, the Direct3D 11 proxy in front of the runtime's own
// Direct3D 11 (rx11.dll). The proxy works on the C form of the COM interfaces: its stub
// objects are virtual tables of its own, and its hooks replace slots of the provider's.
#ifndef CINTERFACE
#define CINTERFACE
#endif
#ifndef COBJMACROS
#define COBJMACROS
#endif
#include <windows.h>
#include <d3d11.h>
#include <d3d11_1.h>
#include <d3d11_4.h>
#include <d3d12.h>
#include <dxgi.h>

#include <cstddef>

namespace kelmar::d3d11proxy {

// Virtual-table slots the proxy patches or calls; checked against the SDK layout.
inline constexpr int kDeviceQueryInterfaceSlot = 0;
inline constexpr int kDeviceCreateTexture2DSlot = 5;
inline constexpr int kDeviceGetImmediateContextSlot = 40;
inline constexpr int kContextQueryInterfaceSlot = 0;
inline constexpr int kContextCopySubresourceRegionSlot = 46;
inline constexpr int kContextCopyResourceSlot = 47;
inline constexpr int kDXGIResourceGetSharedHandleSlot = 8;
inline constexpr int kD3D12DeviceOpenSharedHandleSlot = 32;
inline constexpr int kVideoContextBltSlot = 53;
static_assert(offsetof(ID3D11DeviceVtbl, CreateTexture2D) == kDeviceCreateTexture2DSlot * sizeof(void*));
static_assert(offsetof(ID3D11DeviceVtbl, GetImmediateContext) == kDeviceGetImmediateContextSlot * sizeof(void*));
static_assert(offsetof(ID3D11DeviceContextVtbl, CopySubresourceRegion) ==
              kContextCopySubresourceRegionSlot * sizeof(void*));
static_assert(offsetof(ID3D11DeviceContextVtbl, CopyResource) == kContextCopyResourceSlot * sizeof(void*));
static_assert(offsetof(IDXGIResourceVtbl, GetSharedHandle) == kDXGIResourceGetSharedHandleSlot * sizeof(void*));
static_assert(offsetof(ID3D12DeviceVtbl, OpenSharedHandle) == kD3D12DeviceOpenSharedHandleSlot * sizeof(void*));
static_assert(offsetof(ID3D11VideoContext2Vtbl, VideoProcessorBlt) == kVideoContextBltSlot * sizeof(void*));
static_assert(sizeof(ID3D11VideoDevice1Vtbl) == 24 * sizeof(void*));
static_assert(sizeof(ID3D11VideoContext2Vtbl) == 83 * sizeof(void*));

// Whether a COM caller passed a null identifier (REFIID is a reference in C++; the
// barrier keeps the compiler from assuming it cannot be null).
inline bool isNullReference(const IID& reference) {
  const IID* address = &reference;
  asm("" : "+r"(address));
  return address == nullptr;
}

// One line "KELMAR_D3D11_VIDEO pid=<pid> <message> value=<value>" to the debug output.
void reportVideoEvent(const char* message, long value);

// Writes the line only the first time this flag is passed.
inline void reportOnce(volatile LONG& flag, const char* message, long value) {
  if (InterlockedExchange(&flag, 1) == 0) reportVideoEvent(message, value);
}
#define KELMAR_REPORT_ONCE(message, value)               \
  do {                                                   \
    static volatile LONG kelmarOnce_ = 0;                \
    ::kelmar::d3d11proxy::reportOnce(kelmarOnce_, message, value); \
  } while (false)

// The address of slot `index` of the virtual table of the COM object `object`.
inline void** vtableSlot(void* object, int index) { return &(*static_cast<void***>(object))[index]; }

// Replaces one virtual-table slot with `hook`; TRUE also when the slot is already ours.
BOOL patchVtableSlot(void** slot, void* hook);
// The function that was in a patched slot, or null for a slot the proxy never patched.
void* savedSlotFunction(void** slot);

// The saved provider function of slot `index` of `object`, as type F.
template <typename F>
F savedFunction(void* object, int index) {
  return reinterpret_cast<F>(savedSlotFunction(vtableSlot(object, index)));
}

// Installed by the proxy on devices and immediate contexts (video interfaces).
HRESULT STDMETHODCALLTYPE deviceQueryInterfaceHook(ID3D11Device* self, REFIID riid, void** out);
HRESULT STDMETHODCALLTYPE contextQueryInterfaceHook(ID3D11DeviceContext* self, REFIID riid, void** out);
// Video frames: NV12 staging shadows and copy capture.
HRESULT STDMETHODCALLTYPE createTexture2DHook(ID3D11Device* self, const D3D11_TEXTURE2D_DESC* description,
                                              const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture);
void STDMETHODCALLTYPE copySubresourceRegionHook(ID3D11DeviceContext* self, ID3D11Resource* destination,
                                                 UINT destinationSubresource, UINT x, UINT y, UINT z,
                                                 ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* box);
void STDMETHODCALLTYPE copyResourceHook(ID3D11DeviceContext* self, ID3D11Resource* destination,
                                        ID3D11Resource* source);

// Video objects of this library (checked by their virtual table).
struct VideoObject {
  const void* vtable;
  volatile LONG references;
  ID3D11Device* device;
  IID iid;
  ID3D11Resource* resource;
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content;
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input;
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output;
};
static_assert(sizeof(D3D11_VIDEO_PROCESSOR_CONTENT_DESC) == 40);
static_assert(sizeof(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC) == 16);
static_assert(sizeof(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC) == 16);
// The mip level an output view selects, for either of its two dimensions.
inline UINT outputViewMipSlice(const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC& view) {
  return view.ViewDimension == D3D11_VPOV_DIMENSION_TEXTURE2DARRAY ? view.Texture2DArray.MipSlice
                                                                    : view.Texture2D.MipSlice;
}
VideoObject* asProcessor(void* object);
VideoObject* asInputView(void* object);
VideoObject* asOutputView(void* object);

// VideoProcessorBlt of the video context stub.
HRESULT videoProcessorBlt(ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view, UINT frame,
                          UINT streamCount, const D3D11_VIDEO_PROCESSOR_STREAM* streams);
// Forgets a texture address in the frame tables (a new texture was made there).
void forgetFrameTexture(void* texture);

// Hand-off of video frames to Direct3D 12.
void registerSharedTexture(ID3D11Texture2D* texture, const D3D11_TEXTURE2D_DESC& description);
void forgetSharedTexture(void* texture);
HRESULT uploadToD3D12(const BYTE* pixels, UINT width, UINT height, bool rgbaFamily);

}  // namespace kelmar::d3d11proxy
