// Hand-off of video frames to Direct3D 12. A program may render video with Direct3D 11
// into a shared texture and open its shared handle on a Direct3D 12 device. When the
// provider cannot share the texture, the proxy hands out a fixed sentinel handle, opens
// the sentinel as an ordinary Direct3D 12 texture of the same size and format, and
// after every blit copies the converted pixels into those textures through a copy
// queue of its own. Every failure is logged once and absorbed.
#include <cstring>

#include "Proxy.h"
#include "VideoPixels.h"

namespace kelmar::d3d11proxy {
namespace {

constexpr IID kIIDTexture2D = {0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
constexpr IID kIIDDXGIResource = {0x035f3ab4, 0x482e, 0x4e50, {0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b}};
constexpr IID kIIDD3D12Device = {0x189819f1, 0x1db6, 0x4b57, {0xbe, 0x54, 0x18, 0x21, 0x33, 0x9b, 0x85, 0xf7}};
constexpr IID kIIDD3D12Resource = {0x696442be, 0xa72e, 0x4059, {0xbc, 0x79, 0x5b, 0x5c, 0x98, 0x04, 0x0f, 0xad}};
constexpr IID kIIDCommandQueue = {0x0ec870a6, 0x5d7e, 0x4c22, {0x8c, 0xfc, 0x5b, 0xaa, 0xe0, 0x76, 0x16, 0xed}};
constexpr IID kIIDCommandAllocator = {0x6102dee4, 0xaf59, 0x4b09, {0xb9, 0x99, 0xb4, 0x4d, 0x73, 0xf0, 0x9b, 0x24}};
constexpr IID kIIDGraphicsCommandList = {0x5b160d0f, 0xac1b, 0x4185, {0x8b, 0xa8, 0xb3, 0xae, 0x42, 0xa5, 0xa4, 0x55}};
constexpr IID kIIDFence = {0x0a753dcf, 0xc4d8, 0x4b91, {0xad, 0xf6, 0xbe, 0x5a, 0x60, 0xd9, 0x5a, 0x76}};

// The handle given for a texture the provider cannot share.
const HANDLE kSentinel = reinterpret_cast<HANDLE>(uintptr_t(0x544F4C4D));

// Describes one texture that may be handed out as the sentinel. The pointer holds no reference and
// is only compared, never called through, so forgetSharedTexture has to clear the entry before the
// address can belong to another texture.
struct SharedTexture {
  void* texture;
  UINT width, height;
  DXGI_FORMAT format;
};
constexpr int kSharedCapacity = 8;
SharedTexture sharedTextures[kSharedCapacity];
// Counts new registrations, and the count modulo the capacity picks the slot, so the table works
// as a ring. The ninth new texture finds the count at 8, and 8 % 8 = 0 overwrites slot 0.
unsigned sharedInsertions = 0;
// It is a full copy, so openSharedHandleHook still knows the size and format after the table entry
// has been overwritten or forgotten.
SharedTexture current{};  // the texture last handed out as the sentinel
// Guards sharedTextures, sharedInsertions and current. It is released before uploadLock is taken,
// so the two are not nested.
SRWLOCK sharedLock = SRWLOCK_INIT;

INIT_ONCE armOnce = INIT_ONCE_STATIC_INIT;
// Becomes 1 only once OpenSharedHandle is hooked. While it is 0 no sentinel is given out, because
// the Direct3D 12 provider would receive a handle it never made.
volatile LONG armed = 0;

// A Direct3D 12 texture created for the sentinel. The table owns one reference on the device and
// one on the resource, and both are released when the entry goes.
struct D3D12Target {
  ID3D12Device* device;
  ID3D12Resource* resource;
  UINT width, height;
  DXGI_FORMAT format;
};
constexpr int kTargetCapacity = 4;
// Entries 0 to targetCount - 1 are live, without gaps. uploadLock guards them together with the
// upload state.
D3D12Target targets[kTargetCapacity];
int targetCount = 0;
SRWLOCK uploadLock = SRWLOCK_INIT;

// Everything needed to record and run a copy, for one device at a time. `device` is kept for
// comparison and adds no reference, while `event` belongs to no device and survives a change of
// device.
struct UploadState {
  ID3D12Device* device;
  ID3D12CommandQueue* queue;
  ID3D12CommandAllocator* allocator;
  ID3D12GraphicsCommandList* list;
  ID3D12Fence* fence;
  // The last fence value successfully queued. The GPU is done with the buffer and the allocator
  // once the fence has reached it.
  UINT64 lastSignalled;
  HANDLE event;
  ID3D12Resource* buffer;
  // The size and format that `buffer` and `footprint` were made for; a frame that matches all of
  // them reuses both.
  UINT bufferWidth, bufferHeight;
  DXGI_FORMAT bufferFormat;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
};
UploadState upload{};

// Gives up one reference and clears the pointer, so a repeated call does nothing.
template <typename T>
void releaseInto(T*& object) {
  if (object != nullptr) object->lpVtbl->Release(object);
  object = nullptr;
}

bool sameIID(REFIID a, const IID& b) { return memcmp(&a, &b, sizeof(IID)) == 0; }

HRESULT STDMETHODCALLTYPE openSharedHandleHook(ID3D12Device* self, HANDLE handle, REFIID riid, void** out);

// Creates a short-lived device only to reach its virtual table; the patch then acts on every
// device that uses the same table. It returns TRUE on failure too, so InitOnceExecuteOnce never
// tries again and `armed` stays 0 for the life of the process.
BOOL CALLBACK armD3D12(PINIT_ONCE, PVOID, PVOID*) {
  // No FreeLibrary follows, since the patched table must stay loaded for the devices the program
  // creates.
  HMODULE library = LoadLibraryW(L"d3d12.dll");
  const auto create =
      library == nullptr ? nullptr : reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(reinterpret_cast<void*>(GetProcAddress(library, "D3D12CreateDevice")));
  if (create == nullptr) {
    reportVideoEvent("d3d12 not armed: no D3D12CreateDevice", long(GetLastError()));
    return TRUE;
  }
  ID3D12Device* device = nullptr;
  const HRESULT hr = create(nullptr, D3D_FEATURE_LEVEL_11_0, kIIDD3D12Device, reinterpret_cast<void**>(&device));
  if (FAILED(hr) || device == nullptr) {
    reportVideoEvent("d3d12 not armed: D3D12CreateDevice hr", FAILED(hr) ? hr : E_FAIL);
    return TRUE;
  }
  const BOOL patched = patchVtableSlot(vtableSlot(device, kD3D12DeviceOpenSharedHandleSlot),
                                       reinterpret_cast<void*>(&openSharedHandleHook));
  // Set after the patch, so a thread that reads 1 can count on the hook being in place.
  InterlockedExchange(&armed, patched ? 1 : 0);
  device->lpVtbl->Release(device);
  reportVideoEvent(patched ? "d3d12 armed" : "d3d12 not armed: patch failed", 0);
  return TRUE;
}

// Asks the provider first and steps in only when it fails. The sentinel is given only for a
// registered texture, and `current` then tells openSharedHandleHook what to create. There is one
// sentinel value, so the texture asked for last is the one described.
HRESULT STDMETHODCALLTYPE getSharedHandleHook(IDXGIResource* self, HANDLE* handle) {
  using Get = HRESULT(STDMETHODCALLTYPE*)(IDXGIResource*, HANDLE*);
  const auto provider = savedFunction<Get>(self, kDXGIResourceGetSharedHandleSlot);
  if (provider == nullptr) return E_UNEXPECTED;
  const HRESULT hr = provider(self, handle);
  // The compare-exchange of 0 with 0 changes nothing and serves as an atomic read.
  if (SUCCEEDED(hr) || handle == nullptr || InterlockedCompareExchange(&armed, 0, 0) == 0) return hr;
  ID3D11Texture2D* texture = nullptr;
  // The table holds ID3D11Texture2D pointers, and `self` is another interface of the object whose
  // address may differ. Asking for the same interface makes the comparison meaningful.
  if (FAILED(self->lpVtbl->QueryInterface(self, kIIDTexture2D, reinterpret_cast<void**>(&texture))) ||
      texture == nullptr)
    return hr;
  bool found = false;
  // Exclusive although the table is only read, because `current` is written.
  AcquireSRWLockExclusive(&sharedLock);
  for (const auto& entry : sharedTextures) {
    if (entry.texture != nullptr && entry.texture == texture) {
      current = entry;
      found = true;
      break;
    }
  }
  ReleaseSRWLockExclusive(&sharedLock);
  texture->lpVtbl->Release(texture);
  // An unregistered texture keeps the provider's own error.
  if (!found) return hr;
  *handle = kSentinel;
  return S_OK;
}

// Passes every call to the provider except the sentinel opened as an ID3D12Resource. Each open of
// the sentinel creates a new texture and adds it to `targets`, so a program that opens it twice
// has two textures to be fed.
HRESULT STDMETHODCALLTYPE openSharedHandleHook(ID3D12Device* self, HANDLE handle, REFIID riid, void** out) {
  using Open = HRESULT(STDMETHODCALLTYPE*)(ID3D12Device*, HANDLE, REFIID, void**);
  // The null test on `riid` has to come before sameIID, which reads through the reference.
  if (handle != kSentinel || isNullReference(riid) || !sameIID(riid, kIIDD3D12Resource) || out == nullptr) {
    const auto provider = savedFunction<Open>(self, kD3D12DeviceOpenSharedHandleSlot);
    if (provider == nullptr) {
      if (out != nullptr) *out = nullptr;
      return E_UNEXPECTED;
    }
    return provider(self, handle, riid, out);
  }
  *out = nullptr;
  // The record is copied out so that the device calls below run without the lock.
  AcquireSRWLockShared(&sharedLock);
  const SharedTexture record = current;
  ReleaseSRWLockShared(&sharedLock);

  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  heap.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
  heap.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
  heap.CreationNodeMask = 1;
  heap.VisibleNodeMask = 1;
  D3D12_RESOURCE_DESC description{};
  description.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  description.Alignment = 0;
  description.Width = record.width;
  description.Height = record.height;
  description.DepthOrArraySize = 1;
  description.MipLevels = 1;
  description.Format = record.format;
  description.SampleDesc.Count = 1;
  description.SampleDesc.Quality = 0;
  description.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  description.Flags = D3D12_RESOURCE_FLAG_NONE;
  // In the COMMON state a copy queue may write the texture without an explicit barrier: it is
  // promoted to a copy destination implicitly and decays to COMMON when the copy has finished.
  HRESULT hr = self->lpVtbl->CreateCommittedResource(self, &heap, D3D12_HEAP_FLAG_NONE, &description,
                                                     D3D12_RESOURCE_STATE_COMMON, nullptr, riid, out);
  if (FAILED(hr)) {
    KELMAR_REPORT_ONCE("OpenSharedHandle committed resource failed, retrying with HEAP_FLAG_SHARED; hr", hr);
    hr = self->lpVtbl->CreateCommittedResource(self, &heap, D3D12_HEAP_FLAG_SHARED, &description,
                                               D3D12_RESOURCE_STATE_COMMON, nullptr, riid, out);
    if (FAILED(hr)) {
      KELMAR_REPORT_ONCE("OpenSharedHandle committed resource failed hr", hr);
      return hr;
    }
  }
  auto* resource = static_cast<ID3D12Resource*>(*out);
  AcquireSRWLockExclusive(&uploadLock);
  // Entry 0 makes room: the other three move down, targetCount goes from 4 to 3 and the new entry
  // lands at index 3. The program's own reference keeps the dropped texture alive, but it receives
  // no more frames.
  if (targetCount == kTargetCapacity) {
    releaseInto(targets[0].resource);
    releaseInto(targets[0].device);
    memmove(&targets[0], &targets[1], sizeof(D3D12Target) * (kTargetCapacity - 1));
    --targetCount;
    KELMAR_REPORT_ONCE("d3d12 shared resource table full, oldest replaced", kTargetCapacity);
  }
  // These two references belong to the table; the one from the creation call goes to the caller
  // through `out`.
  self->lpVtbl->AddRef(self);
  resource->lpVtbl->AddRef(resource);
  targets[targetCount++] = {self, resource, record.width, record.height, record.format};
  ReleaseSRWLockExclusive(&uploadLock);
  return hr;
}

// Used both for a change of device and to undo a preparation that failed halfway, so any of the
// pointers may be null. With `device` null, the next prepareUploadState builds everything anew.
void releaseUploadState() {
  releaseInto(upload.buffer);
  releaseInto(upload.list);
  releaseInto(upload.allocator);
  releaseInto(upload.fence);
  releaseInto(upload.queue);
  upload.device = nullptr;
  upload.lastSignalled = 0;
  upload.bufferWidth = upload.bufferHeight = 0;
  upload.bufferFormat = DXGI_FORMAT_UNKNOWN;
}

// Under the upload lock: queue, allocator, list and fence on `device`.
HRESULT prepareUploadState(ID3D12Device* device) {
  if (upload.device == device) return S_OK;
  // Objects of one device cannot be used with another, so a new device discards them all, the
  // buffer included.
  releaseUploadState();
  if (upload.event == nullptr) {
    // An auto-reset event: a successful wait clears it for the next frame.
    upload.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (upload.event == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  }
  D3D12_COMMAND_QUEUE_DESC queue{};
  queue.Type = D3D12_COMMAND_LIST_TYPE_COPY;
  queue.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  queue.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  queue.NodeMask = 0;
  HRESULT hr = device->lpVtbl->CreateCommandQueue(device, &queue, kIIDCommandQueue, reinterpret_cast<void**>(&upload.queue));
  if (SUCCEEDED(hr))
    hr = device->lpVtbl->CreateCommandAllocator(device, D3D12_COMMAND_LIST_TYPE_COPY, kIIDCommandAllocator,
                                                reinterpret_cast<void**>(&upload.allocator));
  if (SUCCEEDED(hr))
    hr = device->lpVtbl->CreateCommandList(device, 0, D3D12_COMMAND_LIST_TYPE_COPY, upload.allocator, nullptr,
                                           kIIDGraphicsCommandList, reinterpret_cast<void**>(&upload.list));
  // A new command list starts out open, but uploadLocked begins each frame with Reset, which needs
  // a closed one.
  if (SUCCEEDED(hr)) hr = upload.list->lpVtbl->Close(upload.list);
  if (SUCCEEDED(hr))
    hr = device->lpVtbl->CreateFence(device, 0, D3D12_FENCE_FLAG_NONE, kIIDFence, reinterpret_cast<void**>(&upload.fence));
  if (FAILED(hr)) {
    releaseUploadState();
    return hr;
  }
  // Set last, so the early return above is taken only when every object exists.
  upload.device = device;
  upload.lastSignalled = 0;
  return S_OK;
}

// Under the upload lock: an upload buffer for width × height of `format`.
HRESULT prepareUploadBuffer(ID3D12Device* device, UINT width, UINT height, DXGI_FORMAT format) {
  if (upload.buffer != nullptr && upload.bufferWidth == width && upload.bufferHeight == height &&
      upload.bufferFormat == format)
    return S_OK;
  releaseInto(upload.buffer);
  D3D12_RESOURCE_DESC texture{};
  texture.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  texture.Width = width;
  texture.Height = height;
  texture.DepthOrArraySize = 1;
  texture.MipLevels = 1;
  texture.Format = format;
  texture.SampleDesc.Count = 1;
  UINT64 total = 0;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  // The device dictates the layout. Its row pitch is a multiple of 256: at 4 bytes a pixel, a row
  // of 100 pixels has 400 bytes but takes 512 in the buffer.
  device->lpVtbl->GetCopyableFootprints(device, &texture, 0, 1, 0, &footprint, nullptr, nullptr, &total);
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_UPLOAD;
  heap.CreationNodeMask = 1;
  heap.VisibleNodeMask = 1;
  D3D12_RESOURCE_DESC buffer{};
  buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  buffer.Width = total;
  buffer.Height = 1;
  buffer.DepthOrArraySize = 1;
  buffer.MipLevels = 1;
  buffer.Format = DXGI_FORMAT_UNKNOWN;
  buffer.SampleDesc.Count = 1;
  buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  // Upload heaps require the GENERIC_READ state and stay in it, so the copy needs no barrier on
  // the buffer.
  const HRESULT hr = device->lpVtbl->CreateCommittedResource(device, &heap, D3D12_HEAP_FLAG_NONE, &buffer,
                                                             D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                             kIIDD3D12Resource, reinterpret_cast<void**>(&upload.buffer));
  if (FAILED(hr)) {
    upload.buffer = nullptr;
    return hr;
  }
  // Recorded only after success; after a failure the null buffer forces a new attempt on the next
  // frame.
  upload.bufferWidth = width;
  upload.bufferHeight = height;
  upload.bufferFormat = format;
  upload.footprint = footprint;
  return S_OK;
}

// Drops every target that nobody but this table holds any more.
void discardUnusedTargets() {
  for (int i = 0; i < targetCount;) {
    ID3D12Resource* resource = targets[i].resource;
    // COM offers no way to read a count, so a pair of calls is used. If the program still holds
    // one reference, the count goes 2, 3, 2 and the entry stays; a result of 1 means that only the
    // table is left.
    resource->lpVtbl->AddRef(resource);
    if (resource->lpVtbl->Release(resource) == 1) {
      releaseInto(targets[i].resource);
      releaseInto(targets[i].device);
      // The last entry fills the gap and `i` does not advance, so the moved entry is checked next.
      targets[i] = targets[targetCount - 1];
      targets[--targetCount] = {};
      continue;
    }
    ++i;
  }
}

// Runs under uploadLock. It writes the frame once into the upload buffer in the channel order of
// the first suitable target, then copies it to every target that fits. S_OK also covers a dropped
// frame and an empty table; an error code comes from a failed Direct3D 12 step.
HRESULT uploadLocked(const BYTE* pixels, UINT width, UINT height, bool rgbaFamily) {
  if (targetCount == 0) return S_OK;
  discardUnusedTargets();
  if (targetCount == 0) return S_OK;
  // The frame has 4 bytes a pixel and its rows are copied whole into a buffer laid out
  // for the target's format, so only a target of such a format can take it.
  const D3D12Target* target = nullptr;
  // Only distinguishes the two log messages below: wrong size, or right size in an unsuitable
  // format.
  const D3D12Target* sameSize = nullptr;
  for (int i = 0; i < targetCount && target == nullptr; ++i) {
    if (targets[i].width != width || targets[i].height != height) continue;
    if (sameSize == nullptr) sameSize = &targets[i];
    if (isFourByteRGBFamily(targets[i].format)) target = &targets[i];
  }
  if (target == nullptr) {
    if (sameSize == nullptr)
      KELMAR_REPORT_ONCE("d3d12 upload skipped: size differs", long(targets[0].width));
    else
      KELMAR_REPORT_ONCE("d3d12 upload skipped: no resource of the size in an RGBA or BGRA format",
                         long(sameSize->format));
    return S_OK;
  }
  // Frames are dropped, never queued.
  if (upload.fence != nullptr &&
      upload.fence->lpVtbl->GetCompletedValue(upload.fence) < upload.lastSignalled) {
    // Reached when an earlier wait timed out. The GPU may still be reading the buffer and running
    // commands from the allocator, so neither may be touched yet.
    KELMAR_REPORT_ONCE("d3d12 upload skipped: previous copy still running", 0);
    return S_OK;
  }
  HRESULT hr = prepareUploadState(target->device);
  if (FAILED(hr)) return hr;
  hr = prepareUploadBuffer(target->device, width, height, target->format);
  if (FAILED(hr)) return hr;

  void* mapped = nullptr;
  // An empty range tells the driver that the CPU will not read the buffer.
  const D3D12_RANGE nothingRead = {0, 0};
  hr = upload.buffer->lpVtbl->Map(upload.buffer, 0, &nothingRead, &mapped);
  if (FAILED(hr)) return hr;
  const bool targetRGBA = isRGBAFamily(target->format);
  // The last argument is true exactly when frame and target differ in channel order: an RGBA frame
  // for a BGRA target gives false != true, hence true.
  copyRowsToPitched(pixels, width, height, static_cast<BYTE*>(mapped) + upload.footprint.Offset,
                    upload.footprint.Footprint.RowPitch, targetRGBA != rgbaFamily);
  upload.buffer->lpVtbl->Unmap(upload.buffer, 0, nullptr);

  // An allocator may be reset only after the GPU has finished its commands, which is why the fence
  // is checked before this point.
  hr = upload.allocator->lpVtbl->Reset(upload.allocator);
  if (SUCCEEDED(hr)) hr = upload.list->lpVtbl->Reset(upload.list, upload.allocator, nullptr);
  if (FAILED(hr)) return hr;
  D3D12_TEXTURE_COPY_LOCATION source{};
  source.pResource = upload.buffer;
  source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  source.PlacedFootprint = upload.footprint;
  int copies = 0;
  for (int i = 0; i < targetCount; ++i) {
    const D3D12Target& entry = targets[i];
    // The list works on one device, the footprint fits one size, and the buffer holds one channel
    // order. A target that differs in any of these is left out for this frame.
    if (entry.device != target->device || entry.width != width || entry.height != height ||
        !isFourByteRGBFamily(entry.format) || isRGBAFamily(entry.format) != targetRGBA) {
      KELMAR_REPORT_ONCE("d3d12 upload: a shared resource differs in device, size or format family; skipped", i);
      continue;
    }
    D3D12_TEXTURE_COPY_LOCATION destination{};
    destination.pResource = entry.resource;
    destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    destination.SubresourceIndex = 0;
    upload.list->lpVtbl->CopyTextureRegion(upload.list, &destination, 0, 0, 0, &source, nullptr);
    ++copies;
  }
  hr = upload.list->lpVtbl->Close(upload.list);
  if (FAILED(hr)) return hr;
  ID3D12CommandList* lists[] = {reinterpret_cast<ID3D12CommandList*>(upload.list)};
  upload.queue->lpVtbl->ExecuteCommandLists(upload.queue, 1, lists);
  const UINT64 value = upload.lastSignalled + 1;
  hr = upload.queue->lpVtbl->Signal(upload.queue, upload.fence, value);
  if (FAILED(hr)) return hr;
  // Stored only after Signal succeeded; otherwise later frames would be dropped waiting for a
  // value that was never queued.
  upload.lastSignalled = value;
  // Waits up to a second so that the pixels are normally in the textures when the caller
  // continues. A timeout is not an error: the fence check drops following frames until the copy is
  // done.
  if (upload.fence->lpVtbl->GetCompletedValue(upload.fence) < value) {
    if (SUCCEEDED(upload.fence->lpVtbl->SetEventOnCompletion(upload.fence, value, upload.event)) &&
        WaitForSingleObject(upload.event, 1000) == WAIT_TIMEOUT)
      KELMAR_REPORT_ONCE("d3d12 upload wait timed out", long(value));
  }
  KELMAR_REPORT_ONCE("first d3d12 upload done, resources fed", copies);
  return S_OK;
}

}  // namespace

// Records the texture before the hooks go in, so a thread that reaches getSharedHandleHook finds
// the entry. Registering the same pointer again updates its entry in place and uses up no slot.
void registerSharedTexture(ID3D11Texture2D* texture, const D3D11_TEXTURE2D_DESC& description) {
  AcquireSRWLockExclusive(&sharedLock);
  SharedTexture* entry = nullptr;
  for (auto& shared : sharedTextures)
    if (shared.texture == texture) entry = &shared;
  if (entry == nullptr) entry = &sharedTextures[sharedInsertions++ % kSharedCapacity];
  *entry = {texture, description.Width, description.Height, description.Format};
  ReleaseSRWLockExclusive(&sharedLock);

  // Called with sharedLock released, so loading the library and creating a device do not hold up
  // the other hooks.
  InitOnceExecuteOnce(&armOnce, armD3D12, nullptr, nullptr);

  IDXGIResource* resource = nullptr;
  if (SUCCEEDED(texture->lpVtbl->QueryInterface(texture, kIIDDXGIResource, reinterpret_cast<void**>(&resource))) &&
      resource != nullptr) {
    // Repeated for each texture at little cost: patchVtableSlot returns at once for a slot it
    // already knows.
    patchVtableSlot(vtableSlot(resource, kDXGIResourceGetSharedHandleSlot),
                    reinterpret_cast<void*>(&getSharedHandleHook));
    resource->lpVtbl->Release(resource);
  } else {
    KELMAR_REPORT_ONCE("shared texture has no IDXGIResource", 0);
  }
}

// Takes a plain address because it only compares it. `current` is left as it is, so a sentinel
// already handed out can still be opened.
void forgetSharedTexture(void* texture) {
  AcquireSRWLockExclusive(&sharedLock);
  for (auto& shared : sharedTextures)
    if (shared.texture == texture) shared = {};
  ReleaseSRWLockExclusive(&sharedLock);
}

// The lock is held through the wait for the GPU, so openSharedHandleHook on another thread can be
// delayed by as much as that wait.
HRESULT uploadToD3D12(const BYTE* pixels, UINT width, UINT height, bool rgbaFamily) {
  AcquireSRWLockExclusive(&uploadLock);
  const HRESULT hr = uploadLocked(pixels, width, height, rgbaFamily);
  ReleaseSRWLockExclusive(&uploadLock);
  return hr;
}

}  // namespace kelmar::d3d11proxy
