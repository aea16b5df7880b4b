// Video frames on the CPU: NV12 staging textures become 8-bit single-channel shadows
// with the NV12 memory layout, copies between a shadow and an NV12 texture keep the
// frame in memory instead, and VideoProcessorBlt converts a kept frame into the output
// texture (and hands the pixels on to Direct3D 12).
#include <cstdio>
#include <cstring>

#include "Proxy.h"
#include "VideoPixels.h"

namespace kelmar::d3d11proxy {
namespace {

constexpr IID kIIDTexture2D = {0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};

// A staging texture that was requested as NV12 and really is single-channel. Width and height are
// the requested NV12 size, so a 1920x1080 entry stands for a texture with 1620 rows. The pointer
// holds no reference and serves only as a lookup key.
struct Shadow {
  void* texture;
  UINT width, height, cpuAccess;
};
// One subresource of an NV12 texture, kept as packed NV12 bytes: row r starts at r * width,
// without padding. The entry owns `bytes`, and a null `bytes` means that nothing is stored.
// `valid` is false while the buffer exists but holds no complete capture.
struct Frame {
  void* texture;
  UINT subresource, width, height;
  BYTE* bytes;
  size_t size;
  bool valid;
};

// Both tables are rings: a new entry goes to slot insertions % capacity, so the seventeenth shadow
// or the ninth frame displaces whatever is in slot 0. Both capacities are powers of two, which
// keeps the slot order unbroken when an unsigned counter wraps to zero.
constexpr int kShadowCapacity = 16;
constexpr int kFrameCapacity = 8;
// The two tables and their counters are read and written only under the frame lock.
Shadow shadows[kShadowCapacity];
unsigned shadowInsertions = 0;
Frame frames[kFrameCapacity];
unsigned frameInsertions = 0;
// Always the blit lock first, then the frame lock.
SRWLOCK frameLock = SRWLOCK_INIT;
// Guards the blit buffer and its capacity. It stays held until the Direct3D 12 upload is over,
// because that still reads the buffer after the frame lock has been released.
SRWLOCK blitLock = SRWLOCK_INIT;
BYTE* blitBuffer = nullptr;
size_t blitCapacity = 0;

// The pixels must be freed before the entry is wiped, since the wipe drops the only pointer to
// them.
void clearFrame(Frame& frame) {
  if (frame.bytes != nullptr) HeapFree(GetProcessHeap(), 0, frame.bytes);
  frame = {};
}

// Under the frame lock.
void forgetLocked(void* texture) {
  // The tables hold no references, so a texture can die and its address come back for another one.
  // Entries left behind would give the newcomer the old identity. A texture can own several
  // frames, one per subresource, so the loops do not stop at a match.
  for (auto& shadow : shadows)
    if (shadow.texture == texture) shadow = {};
  for (auto& frame : frames)
    if (frame.texture == texture) clearFrame(frame);
}

void registerShadow(void* texture, UINT width, UINT height, UINT cpuAccess) {
  AcquireSRWLockExclusive(&frameLock);
  // Calls the variant without locking, because an SRW lock must not be acquired again by the
  // thread that holds it.
  forgetLocked(texture);
  Shadow* entry = nullptr;
  for (auto& shadow : shadows)
    if (shadow.texture == texture) entry = &shadow;
  if (entry == nullptr) entry = &shadows[shadowInsertions++ % kShadowCapacity];
  *entry = {texture, width, height, cpuAccess};
  ReleaseSRWLockExclusive(&frameLock);
}

// The result points into the table, so it may be used only while the frame lock is held.
Shadow* findShadow(void* texture) {
  for (auto& shadow : shadows)
    if (shadow.texture != nullptr && shadow.texture == texture) return &shadow;
  return nullptr;
}

// Also returns entries whose `valid` is false: captureFrame wants their buffer back, while readers
// have to test the flag themselves.
Frame* findFrame(void* texture, UINT subresource) {
  for (auto& frame : frames)
    if (frame.bytes != nullptr && frame.texture == texture && frame.subresource == subresource) return &frame;
  return nullptr;
}

// The texture behind `resource` with its description; null when it is no 2D texture.
ID3D11Texture2D* texture2D(ID3D11Resource* resource, D3D11_TEXTURE2D_DESC* description, HRESULT* result = nullptr) {
  // A successful QueryInterface adds a reference, so the caller has to release each texture
  // returned here. The HRESULT goes out separately, which lets the caller tell a failed query from
  // a successful one that gave null.
  ID3D11Texture2D* texture = nullptr;
  const HRESULT hr = resource->lpVtbl->QueryInterface(resource, kIIDTexture2D, reinterpret_cast<void**>(&texture));
  if (result != nullptr) *result = hr;
  if (FAILED(hr) || texture == nullptr) return nullptr;
  texture->lpVtbl->GetDesc(texture, description);
  return texture;
}

// Keeps the contents of a shadow as the frame of (video, subresource), at the moment the
// application copies the shadow into the video texture. Runs under the frame lock, with sizes
// already matched by shadowCopy.
void captureFrame(ID3D11DeviceContext* context, ID3D11Resource* shadowTexture, const Shadow& shadow, void* video,
                  UINT subresource) {
  Frame* frame = findFrame(video, subresource);
  if (frame == nullptr) frame = &frames[frameInsertions++ % kFrameCapacity];
  const size_t size = nv12FrameSize(shadow.width, shadow.height);
  // A buffer is reused when the byte size matches, even if it came from a displaced entry, so
  // steady playback at one size allocates once per slot.
  if (frame->bytes == nullptr || frame->size != size) {
    if (frame->bytes != nullptr) HeapFree(GetProcessHeap(), 0, frame->bytes);
    frame->bytes = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (frame->bytes == nullptr) {
      *frame = {};
      KELMAR_REPORT_ONCE("frame allocation failed", long(size));
      return;
    }
    frame->size = size;
  }
  frame->texture = video;
  frame->subresource = subresource;
  frame->width = shadow.width;
  frame->height = shadow.height;
  // Cleared before mapping: if Map fails, the entry already carries the new key but still has old
  // pixels, and the blit must not show them.
  frame->valid = false;

  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT hr = context->lpVtbl->Map(context, shadowTexture, 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) {
    KELMAR_REPORT_ONCE("shadow capture map failed hr", hr);
    return;
  }
  // NV12 has a full-height luma plane followed by interleaved chroma at half height: 1080 + 540 =
  // 1620 rows, each `width` bytes long.
  const UINT rows = shadow.height + shadow.height / 2;
  // Copies row by row because the mapped pitch may exceed the width. With width 1920 and pitch
  // 2048, row 1 is read at offset 2048 and stored at 1920.
  for (UINT row = 0; row < rows; ++row)
    memcpy(frame->bytes + size_t(row) * shadow.width, static_cast<const BYTE*>(mapped.pData) + size_t(row) * mapped.RowPitch,
           shadow.width);
  context->lpVtbl->Unmap(context, shadowTexture, 0);
  frame->valid = true;

  static volatile LONG firstCapture = 0;
  // The exchange lets one capture per process through, so the scan over all luma bytes is paid
  // only once. Equal minimum and maximum mean that the picture has a single brightness.
  if (InterlockedExchange(&firstCapture, 1) == 0) {
    BYTE low = 255, high = 0;
    const size_t luma = size_t(shadow.width) * shadow.height;
    for (size_t i = 0; i < luma; ++i) {
      if (frame->bytes[i] < low) low = frame->bytes[i];
      if (frame->bytes[i] > high) high = frame->bytes[i];
    }
    char message[128];
    snprintf(message, sizeof message, "first frame captured %ux%u pitch=%u luma min=%u max=%u%s", shadow.width,
             shadow.height, mapped.RowPitch, unsigned(low), unsigned(high), low == high ? " (flat)" : "");
    reportVideoEvent(message, 1);
  }
}

// The reverse of captureFrame: writes the kept frame into a shadow that the application wants to
// read back. Without a valid frame the shadow keeps its contents.
void fillShadow(ID3D11DeviceContext* context, ID3D11Resource* shadowTexture, const Shadow& shadow, void* video,
                UINT subresource) {
  const Frame* frame = findFrame(video, subresource);
  if (frame == nullptr || !frame->valid) return;
  if ((shadow.cpuAccess & D3D11_CPU_ACCESS_WRITE) == 0) {
    KELMAR_REPORT_ONCE("shadow fill skipped: no CPU write access", 0);
    return;
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT hr = context->lpVtbl->Map(context, shadowTexture, 0, D3D11_MAP_WRITE, 0, &mapped);
  if (FAILED(hr)) {
    KELMAR_REPORT_ONCE("shadow fill map failed hr", hr);
    return;
  }
  // The frame has the size of the video texture, which shadowCopy compared with the shadow, so
  // these rows fit the mapping.
  const UINT rows = frame->height + frame->height / 2;
  for (UINT row = 0; row < rows; ++row)
    memcpy(static_cast<BYTE*>(mapped.pData) + size_t(row) * mapped.RowPitch, frame->bytes + size_t(row) * frame->width,
           frame->width);
  context->lpVtbl->Unmap(context, shadowTexture, 0);
}

// Whether the copy between a shadow and an NV12 texture was served here.
bool shadowCopy(ID3D11DeviceContext* context, ID3D11Resource* destination, UINT destinationSubresource,
                ID3D11Resource* source, UINT sourceSubresource) {
  if (destination == nullptr || source == nullptr) return false;
  AcquireSRWLockExclusive(&frameLock);
  bool handled = false;
  bool capture = true;
  // The source is tried first. A shadow there means an upload, which is captured; a shadow as
  // destination means a readback, which is filled. `video` and `subresource` always describe the
  // other side.
  Shadow* shadow = findShadow(source);
  ID3D11Resource* video = destination;
  UINT subresource = destinationSubresource;
  if (shadow == nullptr) {
    shadow = findShadow(destination);
    capture = false;
    video = source;
    subresource = sourceSubresource;
  }
  if (shadow != nullptr) {
    D3D11_TEXTURE2D_DESC description{};
    ID3D11Texture2D* texture = texture2D(video, &description);
    if (texture != nullptr) {
      // Only a pair that would have been a plain NV12 copy of equal size is taken over. All other
      // copies go on to the provider.
      if (description.Format == DXGI_FORMAT_NV12 && description.Usage != D3D11_USAGE_STAGING &&
          description.Width == shadow->width && description.Height == shadow->height) {
        const Shadow copy = *shadow;
        ID3D11Resource* shadowTexture = capture ? source : destination;
        if (capture)
          captureFrame(context, shadowTexture, copy, video, subresource);
        else
          fillShadow(context, shadowTexture, copy, video, subresource);
        // Set even when the capture or fill gave up, because the provider could not do this copy
        // either: the two textures differ in format and height.
        handled = true;
      }
      texture->lpVtbl->Release(texture);
    }
  }
  ReleaseSRWLockExclusive(&frameLock);
  return handled;
}

}  // namespace

void forgetFrameTexture(void* texture) {
  AcquireSRWLockExclusive(&frameLock);
  forgetLocked(texture);
  ReleaseSRWLockExclusive(&frameLock);
}

// Swaps an NV12 staging request for a single-channel texture of the same memory layout and passes
// other requests on unchanged. Either way it clears old table entries under the new address before
// the application can use the texture.
HRESULT STDMETHODCALLTYPE createTexture2DHook(ID3D11Device* self, const D3D11_TEXTURE2D_DESC* description,
                                              const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture) {
  using Create = HRESULT(STDMETHODCALLTYPE*)(ID3D11Device*, const D3D11_TEXTURE2D_DESC*,
                                             const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**);
  const auto provider = savedFunction<Create>(self, kDeviceCreateTexture2DSlot);
  if (provider == nullptr) {
    if (texture != nullptr) *texture = nullptr;
    return E_UNEXPECTED;
  }
  // Chroma covers blocks of 2x2 pixels, so odd sizes are left to the provider, as are arrays and
  // mip chains, which the single-surface layout cannot express.
  if (description != nullptr && description->Format == DXGI_FORMAT_NV12 &&
      description->Usage == D3D11_USAGE_STAGING && description->Width % 2 == 0 && description->Height % 2 == 0 &&
      description->ArraySize == 1 && description->MipLevels <= 1 && texture != nullptr) {
    D3D11_TEXTURE2D_DESC shadow = *description;
    // The extra rows hold the chroma: 1920x1080 becomes 1920x1620. A row has `width` bytes in both
    // formats, so `initialData` needs no change.
    shadow.Height = description->Height + description->Height / 2;
    shadow.Format = DXGI_FORMAT_R8_UNORM;
    shadow.MipLevels = 1;
    const HRESULT hr = provider(self, &shadow, initialData, texture);
    if (SUCCEEDED(hr) && *texture != nullptr) {
      forgetSharedTexture(*texture);
      registerShadow(*texture, description->Width, description->Height, description->CPUAccessFlags);
    } else if (FAILED(hr)) {
      KELMAR_REPORT_ONCE("R8 shadow staging creation failed hr", hr);
    }
    return hr;
  }
  const HRESULT hr = provider(self, description, initialData, texture);
  if (SUCCEEDED(hr) && texture != nullptr && *texture != nullptr) {
    // Must come before the registration below, which would otherwise be erased again.
    forgetFrameTexture(*texture);
    forgetSharedTexture(*texture);
    if (description != nullptr && (description->MiscFlags & D3D11_RESOURCE_MISC_SHARED) != 0)
      registerSharedTexture(*texture, *description);
  }
  return hr;
}

void STDMETHODCALLTYPE copySubresourceRegionHook(ID3D11DeviceContext* self, ID3D11Resource* destination,
                                                 UINT destinationSubresource, UINT x, UINT y, UINT z,
                                                 ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* box) {
  if (shadowCopy(self, destination, destinationSubresource, source, sourceSubresource)) return;
  using Copy = void(STDMETHODCALLTYPE*)(ID3D11DeviceContext*, ID3D11Resource*, UINT, UINT, UINT, UINT,
                                        ID3D11Resource*, UINT, const D3D11_BOX*);
  if (const auto provider = savedFunction<Copy>(self, kContextCopySubresourceRegionSlot))
    provider(self, destination, destinationSubresource, x, y, z, source, sourceSubresource, box);
}

void STDMETHODCALLTYPE copyResourceHook(ID3D11DeviceContext* self, ID3D11Resource* destination,
                                        ID3D11Resource* source) {
  // CopyResource names no subresource, so the frame is kept under subresource 0.
  if (shadowCopy(self, destination, 0, source, 0)) return;
  using Copy = void(STDMETHODCALLTYPE*)(ID3D11DeviceContext*, ID3D11Resource*, ID3D11Resource*);
  if (const auto provider = savedFunction<Copy>(self, kContextCopyResourceSlot)) provider(self, destination, source);
}

namespace {

// Carries the outcome out of the frame lock. S_OK with `converted` false means that no usable
// frame was there; then nothing is uploaded and the output stays untouched.
struct BltResult {
  HRESULT result = S_OK;
  UINT width = 0, height = 0;
  bool converted = false;
  bool rgba = false;
};

// Steps under the frame lock: textures, formats, the frame, conversion and upload.
BltResult convertUnderFrameLock(VideoObject* input, VideoObject* output) {
  BltResult out;
  D3D11_TEXTURE2D_DESC in{}, target{};
  HRESULT hr = S_OK;
  ID3D11Texture2D* inputTexture = texture2D(input->resource, &in, &hr);
  if (inputTexture == nullptr) {
    out.result = FAILED(hr) ? hr : E_NOINTERFACE;
    return out;
  }
  ID3D11Texture2D* outputTexture = texture2D(output->resource, &target, &hr);
  if (outputTexture == nullptr) {
    inputTexture->lpVtbl->Release(inputTexture);
    out.result = FAILED(hr) ? hr : E_NOINTERFACE;
    return out;
  }
  const bool rgba = isRGBAFamily(target.Format);
  if (in.Format != DXGI_FORMAT_NV12 || !isFourByteRGBFamily(target.Format)) {
    KELMAR_REPORT_ONCE("blt unsupported input format", long(in.Format));
    KELMAR_REPORT_ONCE("blt unsupported output format", long(target.Format));
    out.result = E_INVALIDARG;
  } else {
    const UINT inputMips = in.MipLevels == 0 ? 1 : in.MipLevels;
    // The Direct3D 11 subresource number, mip + slice * mip count: slice 2 of a texture with one
    // mip level gives 2. It must equal the number the copy hook stored.
    const UINT subresource = input->input.Texture2D.ArraySlice * inputMips + input->input.Texture2D.MipSlice;
    const Frame* frame = findFrame(inputTexture, subresource);
    // The blit still succeeds here, so an application that blits before its first upload sees no
    // error.
    if (frame == nullptr || !frame->valid || frame->width != in.Width || frame->height != in.Height) {
      KELMAR_REPORT_ONCE("blt: no captured frame yet", 0);
    } else {
      const UINT mip = outputViewMipSlice(output->output);
      const UINT slice = output->output.ViewDimension == D3D11_VPOV_DIMENSION_TEXTURE2DARRAY
                             ? output->output.Texture2DArray.FirstArraySlice
                             : 0;
      // Each mip level halves the size, but never below one: 1920x1080 at mip 2 is 480x270, and at
      // mip 11 the height 1080 >> 11 is 0 and becomes 1.
      const UINT width = (target.Width >> mip) == 0 ? 1 : target.Width >> mip;
      const UINT height = (target.Height >> mip) == 0 ? 1 : target.Height >> mip;
      ID3D11DeviceContext* context = nullptr;
      input->device->lpVtbl->GetImmediateContext(input->device, &context);
      const size_t needed = size_t(width) * height * 4;
      if (context == nullptr) {
        out.result = E_FAIL;
      } else {
        // The buffer only grows. The capacity falls to 0 when the allocation fails, so that the
        // next blit tries again instead of writing through null.
        if (blitCapacity < needed) {
          if (blitBuffer != nullptr) HeapFree(GetProcessHeap(), 0, blitBuffer);
          blitBuffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, needed));
          blitCapacity = blitBuffer == nullptr ? 0 : needed;
        }
        if (blitBuffer == nullptr) {
          out.result = E_OUTOFMEMORY;
        } else {
          convertNV12(frame->bytes, frame->width, frame->height, blitBuffer, width, height, rgba);
          const UINT targetMips = target.MipLevels == 0 ? 1 : target.MipLevels;
          // The pixels are packed, so the row pitch is width * 4. With slice 1, three mip levels
          // and mip 2, the target is subresource 1 * 3 + 2 = 5.
          context->lpVtbl->UpdateSubresource(context, reinterpret_cast<ID3D11Resource*>(outputTexture),
                                             slice * targetMips + mip, nullptr, blitBuffer, width * 4,
                                             width * height * 4);
          out.converted = true;
          out.width = width;
          out.height = height;
          out.rgba = rgba;
        }
        context->lpVtbl->Release(context);
      }
    }
  }
  outputTexture->lpVtbl->Release(outputTexture);
  inputTexture->lpVtbl->Release(inputTexture);
  return out;
}

}  // namespace

HRESULT videoProcessorBlt(ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view, UINT,
                          UINT streamCount, const D3D11_VIDEO_PROCESSOR_STREAM* streams) {
  VideoObject* output = asOutputView(view);
  // Only the first stream is used. A count of zero or a null array gives a null input, which is
  // rejected below.
  VideoObject* input = streamCount >= 1 && streams != nullptr ? asInputView(streams[0].pInputSurface) : nullptr;
  if (asProcessor(processor) == nullptr || output == nullptr || input == nullptr) {
    KELMAR_REPORT_ONCE("VideoProcessorBlt rejected arguments", long(streamCount));
    return E_INVALIDARG;
  }
  AcquireSRWLockExclusive(&blitLock);
  AcquireSRWLockExclusive(&frameLock);
  const BltResult blt = convertUnderFrameLock(input, output);
  // Released before the upload so that copies on other threads need not wait for it. The blit lock
  // alone protects the buffer from here on.
  ReleaseSRWLockExclusive(&frameLock);
  if (blt.converted) {
    // A failed upload is only reported: the Direct3D 11 output has already been written, so the
    // blit keeps its own result.
    const HRESULT upload = uploadToD3D12(blitBuffer, blt.width, blt.height, blt.rgba);
    if (FAILED(upload)) KELMAR_REPORT_ONCE("d3d12 upload failed hr", upload);
  }
  ReleaseSRWLockExclusive(&blitLock);
  if (FAILED(blt.result)) KELMAR_REPORT_ONCE("VideoProcessorBlt failed hr", blt.result);
  return blt.result;
}

}  // namespace kelmar::d3d11proxy
