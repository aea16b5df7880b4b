// The Direct3D 11 video interfaces the proxy answers for a device and its immediate
// context: a video device and a video context stub per owner, and the four video
// processor objects of one NV12-to-RGB path. Everything else is refused harmlessly,
// with one debug line per method the first time it is used.
#include <cstring>
#include <type_traits>

#include "Proxy.h"

namespace kelmar::d3d11proxy {
namespace {

// Interface identifiers, spelled out so that nothing depends on an import library.
constexpr IID kIIDUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIIDDeviceChild = {0x1841e5c8, 0x16b0, 0x489b, {0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae}};
constexpr IID kIIDView = {0x839d1216, 0xbb2e, 0x412b, {0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1}};
constexpr IID kIIDVideoDevice = {0x10ec4d5b, 0x975a, 0x4689, {0xb9, 0xe4, 0xd0, 0xaa, 0xc3, 0x0f, 0xe3, 0x33}};
constexpr IID kIIDVideoDevice1 = {0x29da1d51, 0x1321, 0x4454, {0x80, 0x4b, 0xf5, 0xfc, 0x9f, 0x86, 0x1f, 0x0f}};
constexpr IID kIIDVideoContext = {0x61f21c45, 0x3c0e, 0x4a74, {0x9c, 0xea, 0x67, 0x10, 0x0d, 0x9a, 0xd5, 0xe4}};
constexpr IID kIIDVideoContext1 = {0xa7f026da, 0xa5f8, 0x4487, {0xa5, 0x64, 0x15, 0xe3, 0x43, 0x57, 0x65, 0x1e}};
constexpr IID kIIDVideoContext2 = {0xc4e7374c, 0x6243, 0x4d1b, {0xae, 0x87, 0x52, 0xb4, 0xf7, 0x40, 0xe2, 0x61}};
constexpr IID kIIDEnumerator = {0x31627037, 0x53ab, 0x4200, {0x90, 0x61, 0x05, 0xfa, 0xa9, 0xab, 0x45, 0xf9}};
constexpr IID kIIDProcessor = {0x1d7b0652, 0x185f, 0x41c6, {0x85, 0xce, 0x0c, 0x5b, 0xe3, 0xd4, 0xae, 0x6c}};
constexpr IID kIIDInputView = {0x11ec5a5f, 0x51dc, 0x4945, {0xab, 0x34, 0x6e, 0x8c, 0x21, 0x30, 0x0e, 0xa5}};
constexpr IID kIIDOutputView = {0xa048285e, 0x25a9, 0x4527, {0xbd, 0x93, 0xd6, 0x8b, 0x68, 0xc4, 0x42, 0x54}};

// An IID is 16 bytes without padding, so a byte comparison is exact. Both references must be real,
// hence callers test with isNullReference first.
bool sameIID(REFIID a, const IID& b) { return memcmp(&a, &b, sizeof(IID)) == 0; }

template <size_t N>
bool inList(REFIID riid, const IID* const (&list)[N]) {
  for (const IID* candidate : list)
    if (sameIID(riid, *candidate)) return true;
  return false;
}

// The newer interface extends the older one's table at its end, so a single stub can answer both
// identifiers.
const IID* const kDeviceList[] = {&kIIDVideoDevice, &kIIDVideoDevice1};
const IID* const kContextHookList[] = {&kIIDVideoContext, &kIIDVideoContext1, &kIIDVideoContext2};
// Unlike the hook's list, this one has ID3D11DeviceChild: the stub has those methods itself,
// whereas a real context answers that query through the provider. IUnknown is in neither list, so
// asking a stub for it leads to the owner, and both share one COM identity.
const IID* const kContextStubList[] = {&kIIDDeviceChild, &kIIDVideoContext, &kIIDVideoContext1, &kIIDVideoContext2};

// --- stub table: one entry per (owner, kind); an entry is the stub object itself ---

struct Stub {
  // Has to stay the first field: a COM caller takes the first pointer of an object as its method
  // table. Its value also tells device stubs from context stubs.
  const void* vtable;
  // Not counted. A stub has no lifetime of its own; references taken on it are references to the
  // owner.
  IUnknown* owner;
};
constexpr int kStubCapacity = 64;
// Entries are only appended, never moved or removed, so a stub pointer stays valid for the life of
// the library. An owner later created at the same address finds the old entry and gets the same
// stub.
Stub stubs[kStubCapacity];
int stubCount = 0;
SRWLOCK stubLock = SRWLOCK_INIT;

IUnknown* ownerOf(void* stub) { return static_cast<Stub*>(stub)->owner; }

// --- refusing methods, made from the slot's own type ---

template <typename T, typename = void>
struct IsInterface : std::false_type {};
// In the C form of the COM headers an interface is a struct with a member `lpVtbl`, and that
// member is what is tested. A pointer to an interface has no such member and so does not count as
// one.
template <typename T>
struct IsInterface<T, std::void_t<decltype(std::declval<T&>().lpVtbl)>> : std::true_type {};

// Zeroes a refused call's out-parameters: a pointer to a non-const value is zeroed over
// its size (interface pointers are inputs and stay); a void pointer over the size given
// by the last UINT argument before it.
struct ZeroOutputs {
  // Works only if the arguments are visited from left to right, since a size has to be seen before
  // the buffer it belongs to.
  UINT lastSize = 0;
  void visit(UINT value) { lastSize = value; }
  // GetEncryptionBltKey, for example, takes a key size and then a void pointer: with size 16, 16
  // bytes are zeroed. If no UINT came before, the length is unknown and nothing is written.
  void visit(void* data) {
    if (data != nullptr && lastSize != 0) memset(data, 0, lastSize);
  }
  // Data behind a pointer to const is input and must not be changed.
  template <typename T>
  void visit(const T*) {}
  // For an out-parameter such as ID3D11VideoDecoder**, T is itself a pointer, so the caller's
  // variable becomes null. Only one element is cleared; a method that fills an array needs a
  // function of its own.
  template <typename T>
  void visit(T* out) {
    if constexpr (!IsInterface<T>::value) {
      if (out != nullptr) memset(static_cast<void*>(out), 0, sizeof(T));
    }
  }
  template <typename T>
  void visit(const T&) {}
};

// Left undefined on purpose of type checking: a slot that is no STDMETHODCALLTYPE function pointer
// fails to compile.
template <typename F>
struct Refuse;
// Takes the slot's function type apart, so the generated method has exactly the parameters and
// calling convention the caller uses. A mismatch would corrupt the stack on 32-bit x86, where the
// callee removes the arguments.
template <typename R, typename Self, typename... A>
struct Refuse<R(STDMETHODCALLTYPE*)(Self*, A...)> {
  template <const char* Message, bool Zero>
  static R STDMETHODCALLTYPE call(Self*, A... arguments) {
    // One flag per instantiation. Message is a template argument, so two methods with the same
    // signature still get separate flags and each is reported once.
    static volatile LONG once = 0;
    reportOnce(once, Message, 0);
    // Zero is false where a non-const pointer is really input: VideoProcessorSetOutputExtension
    // takes a size and a void pointer to the caller's data, which would be wiped otherwise.
    if constexpr (Zero) {
      ZeroOutputs outputs;
      (outputs.visit(arguments), ...);
    }
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_same_v<R, HRESULT>) {
      // Other result types return their zero value, so GetVideoDecoderProfileCount answers that
      // there are 0 profiles.
      return E_NOTIMPL;
    } else {
      return R{};
    }
  }
};

// --- video objects ---

ID3D11VideoProcessorEnumeratorVtbl enumeratorVtbl;
// The address of each table doubles as a type tag: the as... functions, QueryInterface and the
// stub lookup compare it. The tables therefore have to be single objects that are never copied,
// and fillTables must have run before an object or stub is handed out.
ID3D11VideoProcessorVtbl processorVtbl;
ID3D11VideoProcessorInputViewVtbl inputViewVtbl;
ID3D11VideoProcessorOutputViewVtbl outputViewVtbl;
ID3D11VideoDevice1Vtbl deviceStubVtbl;
ID3D11VideoContext2Vtbl contextStubVtbl;
INIT_ONCE tablesOnce = INIT_ONCE_STATIC_INIT;

// A bare cast without a check. Where a pointer comes from the application as an argument, its
// table has to be compared before other fields are used.
VideoObject* object(void* self) { return static_cast<VideoObject*>(self); }

// The methods are templates over the interface type only so that their signatures match the slots
// of each table; the code is the same for all video objects.
template <typename Self>
ULONG STDMETHODCALLTYPE objectAddRef(Self* self) {
  return ULONG(InterlockedIncrement(&object(self)->references));
}

// The last release gives back the references taken at creation and frees the memory. The count is
// kept in a local because the object may be gone by the time it is returned.
template <typename Self>
ULONG STDMETHODCALLTYPE objectRelease(Self* self) {
  VideoObject* o = object(self);
  const LONG left = InterlockedDecrement(&o->references);
  if (left == 0) {
    if (o->resource != nullptr) o->resource->lpVtbl->Release(o->resource);
    if (o->device != nullptr) o->device->lpVtbl->Release(o->device);
    HeapFree(GetProcessHeap(), 0, o);
  }
  return ULONG(left);
}

template <typename Self>
HRESULT STDMETHODCALLTYPE objectQueryInterface(Self* self, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (isNullReference(riid)) return E_INVALIDARG;
  VideoObject* o = object(self);
  // Both view kinds also answer to ID3D11View, and the table address is what identifies them.
  const bool view = o->vtable == &inputViewVtbl || o->vtable == &outputViewVtbl;
  if (sameIID(riid, kIIDUnknown) || sameIID(riid, kIIDDeviceChild) || sameIID(riid, o->iid) ||
      (view && sameIID(riid, kIIDView))) {
    // The same pointer is returned for each accepted identifier, with one reference that the
    // caller must release.
    objectAddRef(self);
    *out = self;
    return S_OK;
  }
  return E_NOINTERFACE;
}

template <typename Self>
void STDMETHODCALLTYPE objectGetDevice(Self* self, ID3D11Device** device) {
  if (device == nullptr) return;
  ID3D11Device* d = object(self)->device;
  // COM getters hand out a counted reference, so the caller releases the device without harming
  // the object's own hold on it.
  if (d != nullptr) d->lpVtbl->AddRef(d);
  *device = d;
}

template <typename Self>
HRESULT STDMETHODCALLTYPE objectGetPrivateData(Self*, REFGUID, UINT* size, void*) {
  // The size is cleared together with the error, so that a caller who ignores the result does not
  // take an unset length for real.
  if (size != nullptr) *size = 0;
  return DXGI_ERROR_NOT_FOUND;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE objectSetPrivateData(Self*, REFGUID, UINT, const void*) {
  return S_OK;
}
template <typename Self>
HRESULT STDMETHODCALLTYPE objectSetPrivateDataInterface(Self*, REFGUID, const IUnknown*) {
  return S_OK;
}

// Fills the slots that the four object kinds share, IUnknown and ID3D11DeviceChild. Self cannot be
// deduced from the table, so callers name both types.
template <typename Vtbl, typename Self>
void fillObjectBase(Vtbl& vtbl) {
  vtbl.QueryInterface = objectQueryInterface<Self>;
  vtbl.AddRef = objectAddRef<Self>;
  vtbl.Release = objectRelease<Self>;
  vtbl.GetDevice = objectGetDevice<Self>;
  vtbl.GetPrivateData = objectGetPrivateData<Self>;
  vtbl.SetPrivateData = objectSetPrivateData<Self>;
  vtbl.SetPrivateDataInterface = objectSetPrivateDataInterface<Self>;
}

// A zeroed object of `vtable` with one reference, owning a reference to `device`.
VideoObject* newObject(const void* vtable, const IID& iid, ID3D11Device* device) {
  // Zeroed memory matters here: `resource` stays null for enumerators and processors, and
  // objectRelease skips a null one.
  auto* o = static_cast<VideoObject*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(VideoObject)));
  if (o == nullptr) return nullptr;
  o->vtable = vtable;
  o->references = 1;
  o->iid = iid;
  o->device = device;
  // The object keeps the device alive, and the blit later relies on that when it asks the input
  // view's device for the immediate context.
  if (device != nullptr) device->lpVtbl->AddRef(device);
  return o;
}

HRESULT STDMETHODCALLTYPE enumeratorGetContentDesc(ID3D11VideoProcessorEnumerator* self,
                                                   D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) {
  if (desc == nullptr) return E_POINTER;
  *desc = object(self)->content;
  return S_OK;
}

// Answers S_OK for unknown formats too, with no support flags set; the flags are the answer, not
// the result code.
HRESULT STDMETHODCALLTYPE enumeratorCheckFormat(ID3D11VideoProcessorEnumerator*, DXGI_FORMAT format, UINT* flags) {
  if (flags == nullptr) return E_POINTER;
  switch (format) {
    case DXGI_FORMAT_NV12: *flags = D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT; break;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM: *flags = D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT; break;
    default: *flags = 0; break;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE enumeratorGetCaps(ID3D11VideoProcessorEnumerator*, D3D11_VIDEO_PROCESSOR_CAPS* caps) {
  if (caps == nullptr) return E_POINTER;
  memset(caps, 0, sizeof *caps);
  // These numbers match the other methods: one rate conversion entry means that only index 0 is
  // accepted, and one input stream is what the blit reads.
  caps->RateConversionCapsCount = 1;
  caps->MaxInputStreams = 1;
  caps->MaxStreamStates = 1;
  return S_OK;
}

// Shared by the enumerator and the processor so that both give the same answer. All fields but the
// processor caps stay zero, so no custom rates are offered.
void fillRateConversionCaps(D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* caps) {
  memset(caps, 0, sizeof *caps);
  caps->ProcessorCaps = D3D11_VIDEO_PROCESSOR_PROCESSOR_CAPS_DEINTERLACE_BOB;
}

HRESULT STDMETHODCALLTYPE enumeratorGetRateConversionCaps(ID3D11VideoProcessorEnumerator*, UINT index,
                                                          D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* caps) {
  if (caps == nullptr) return E_POINTER;
  // The structure is filled before the index is judged, so a caller passing index 1 gets
  // E_INVALIDARG but no uninitialized fields.
  fillRateConversionCaps(caps);
  return index == 0 ? S_OK : E_INVALIDARG;
}

// The caps announce zero custom rates, so no index can be right. The output is cleared all the
// same.
HRESULT STDMETHODCALLTYPE enumeratorGetCustomRate(ID3D11VideoProcessorEnumerator*, UINT, UINT,
                                                  D3D11_VIDEO_PROCESSOR_CUSTOM_RATE* rate) {
  if (rate != nullptr) memset(rate, 0, sizeof *rate);
  return E_INVALIDARG;
}

// The caps announce no filters, so each filter asked for is refused, again with a cleared output.
HRESULT STDMETHODCALLTYPE enumeratorGetFilterRange(ID3D11VideoProcessorEnumerator*, D3D11_VIDEO_PROCESSOR_FILTER,
                                                   D3D11_VIDEO_PROCESSOR_FILTER_RANGE* range) {
  if (range != nullptr) memset(range, 0, sizeof *range);
  return E_INVALIDARG;
}

void STDMETHODCALLTYPE processorGetContentDesc(ID3D11VideoProcessor* self, D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) {
  if (desc != nullptr) *desc = object(self)->content;
}

void STDMETHODCALLTYPE processorGetRateConversionCaps(ID3D11VideoProcessor*,
                                                      D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* caps) {
  if (caps != nullptr) fillRateConversionCaps(caps);
}

// Adds a reference for the caller, as objectGetDevice does; the view keeps its own until its last
// release.
template <typename Self>
void STDMETHODCALLTYPE viewGetResource(Self* self, ID3D11Resource** resource) {
  if (resource == nullptr) return;
  ID3D11Resource* r = object(self)->resource;
  if (r != nullptr) r->lpVtbl->AddRef(r);
  *resource = r;
}

void STDMETHODCALLTYPE inputViewGetDesc(ID3D11VideoProcessorInputView* self,
                                        D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc) {
  if (desc != nullptr) *desc = object(self)->input;
}

void STDMETHODCALLTYPE outputViewGetDesc(ID3D11VideoProcessorOutputView* self,
                                         D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc) {
  if (desc != nullptr) *desc = object(self)->output;
}

// --- video device stub ---

ID3D11Device* stubDevice(void* self) { return reinterpret_cast<ID3D11Device*>(ownerOf(self)); }

#define KELMAR_DEVICE_MESSAGE(method) "not implemented: ID3D11VideoDevice::" #method

HRESULT STDMETHODCALLTYPE deviceCreateEnumerator(ID3D11VideoDevice* self,
                                                 const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* description,
                                                 ID3D11VideoProcessorEnumerator** out) {
  KELMAR_REPORT_ONCE(KELMAR_DEVICE_MESSAGE(CreateVideoProcessorEnumerator), 0);
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The output was cleared first, so the caller finds null after each failure below.
  if (description == nullptr) return E_INVALIDARG;
  VideoObject* o = newObject(&enumeratorVtbl, kIIDEnumerator, stubDevice(self));
  if (o == nullptr) return E_OUTOFMEMORY;
  // Copied by value, so the caller's description need not outlive the call. Processors made from
  // this enumerator inherit the copy.
  o->content = *description;
  *out = reinterpret_cast<ID3D11VideoProcessorEnumerator*>(o);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE deviceCreateProcessor(ID3D11VideoDevice* self, ID3D11VideoProcessorEnumerator* enumerator,
                                                UINT rateConversionIndex, ID3D11VideoProcessor** out) {
  KELMAR_REPORT_ONCE(KELMAR_DEVICE_MESSAGE(CreateVideoProcessor), 0);
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The table address shows whether the enumerator was made here; any other would not have the
  // fields read below. Index 0 is the only rate conversion the caps announce.
  if (enumerator == nullptr || object(enumerator)->vtable != &enumeratorVtbl || rateConversionIndex != 0)
    return E_INVALIDARG;
  VideoObject* o = newObject(&processorVtbl, kIIDProcessor, stubDevice(self));
  if (o == nullptr) return E_OUTOFMEMORY;
  // The processor takes the content over instead of holding the enumerator, which may therefore be
  // released first.
  o->content = object(enumerator)->content;
  *out = reinterpret_cast<ID3D11VideoProcessor*>(o);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE deviceCreateInputView(ID3D11VideoDevice* self, ID3D11Resource* resource,
                                                ID3D11VideoProcessorEnumerator*,
                                                const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* description,
                                                ID3D11VideoProcessorInputView** out) {
  KELMAR_REPORT_ONCE(KELMAR_DEVICE_MESSAGE(CreateVideoProcessorInputView), 0);
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Only the 2D dimension is accepted because the blit reads the Texture2D part of the
  // description's union. The resource's format is not judged here but in the blit.
  if (resource == nullptr || description == nullptr || description->ViewDimension != D3D11_VPIV_DIMENSION_TEXTURE2D)
    return E_INVALIDARG;
  VideoObject* o = newObject(&inputViewVtbl, kIIDInputView, stubDevice(self));
  if (o == nullptr) return E_OUTOFMEMORY;
  // Taken after the allocation succeeded, so the early returns have no reference to undo.
  // objectRelease gives it back.
  resource->lpVtbl->AddRef(resource);
  o->resource = resource;
  o->input = *description;
  *out = reinterpret_cast<ID3D11VideoProcessorInputView*>(o);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE deviceCreateOutputView(ID3D11VideoDevice* self, ID3D11Resource* resource,
                                                 ID3D11VideoProcessorEnumerator*,
                                                 const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* description,
                                                 ID3D11VideoProcessorOutputView** out) {
  KELMAR_REPORT_ONCE(KELMAR_DEVICE_MESSAGE(CreateVideoProcessorOutputView), 0);
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (resource == nullptr || description == nullptr ||
      (description->ViewDimension != D3D11_VPOV_DIMENSION_TEXTURE2D &&
       description->ViewDimension != D3D11_VPOV_DIMENSION_TEXTURE2DARRAY))
    return E_INVALIDARG;
  // The blit halves the texture's size once per mip level by shifting; a 32-bit size
  // has no level 32.
  if (outputViewMipSlice(*description) >= 32) return E_INVALIDARG;
  VideoObject* o = newObject(&outputViewVtbl, kIIDOutputView, stubDevice(self));
  if (o == nullptr) return E_OUTOFMEMORY;
  resource->lpVtbl->AddRef(resource);
  // The view holds the resource itself, so the application can release its texture and still blit
  // through the view.
  o->resource = resource;
  o->output = *description;
  *out = reinterpret_cast<ID3D11VideoProcessorOutputView*>(o);
  return S_OK;
}

// --- the stubs' IUnknown and ID3D11DeviceChild parts, forwarded to the owner ---

template <typename Self, size_t N>
HRESULT stubQueryInterface(Self* self, REFIID riid, void** out, const IID* const (&list)[N]) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (isNullReference(riid)) return E_INVALIDARG;
  IUnknown* owner = ownerOf(self);
  if (inList(riid, list)) {
    // The count is the owner's, and stubRelease later gives this reference back there.
    owner->lpVtbl->AddRef(owner);
    *out = self;
    return S_OK;
  }
  // Everything else is the owner's business, which makes the way back work: a video context stub
  // can be asked for ID3D11DeviceContext and returns the context it belongs to.
  return owner->lpVtbl->QueryInterface(owner, riid, out);
}

HRESULT STDMETHODCALLTYPE deviceStubQueryInterface(ID3D11VideoDevice1* self, REFIID riid, void** out) {
  return stubQueryInterface(self, riid, out, kDeviceList);
}
HRESULT STDMETHODCALLTYPE contextStubQueryInterface(ID3D11VideoContext2* self, REFIID riid, void** out) {
  return stubQueryInterface(self, riid, out, kContextStubList);
}
// Counting on the owner means that it cannot be destroyed while somebody still holds a stub of it,
// and that stubs need no cleanup.
template <typename Self>
ULONG STDMETHODCALLTYPE stubAddRef(Self* self) {
  IUnknown* owner = ownerOf(self);
  return owner->lpVtbl->AddRef(owner);
}
template <typename Self>
ULONG STDMETHODCALLTYPE stubRelease(Self* self) {
  IUnknown* owner = ownerOf(self);
  return owner->lpVtbl->Release(owner);
}

// Valid only for context stubs, whose owner is the context that contextQueryInterfaceHook was
// called on.
ID3D11DeviceContext* stubContext(void* self) { return reinterpret_cast<ID3D11DeviceContext*>(ownerOf(self)); }

void STDMETHODCALLTYPE contextStubGetDevice(ID3D11VideoContext2* self, ID3D11Device** device) {
  if (device == nullptr) return;
  ID3D11DeviceContext* context = stubContext(self);
  context->lpVtbl->GetDevice(context, device);
}
// Private data lives on the real context, so data set through the stub is found through the
// context and the other way round.
HRESULT STDMETHODCALLTYPE contextStubGetPrivateData(ID3D11VideoContext2* self, REFGUID guid, UINT* size, void* data) {
  ID3D11DeviceContext* context = stubContext(self);
  return context->lpVtbl->GetPrivateData(context, guid, size, data);
}
HRESULT STDMETHODCALLTYPE contextStubSetPrivateData(ID3D11VideoContext2* self, REFGUID guid, UINT size,
                                                    const void* data) {
  ID3D11DeviceContext* context = stubContext(self);
  return context->lpVtbl->SetPrivateData(context, guid, size, data);
}
HRESULT STDMETHODCALLTYPE contextStubSetPrivateDataInterface(ID3D11VideoContext2* self, REFGUID guid,
                                                             const IUnknown* data) {
  ID3D11DeviceContext* context = stubContext(self);
  return context->lpVtbl->SetPrivateDataInterface(context, guid, data);
}

#define KELMAR_CONTEXT_MESSAGE(method) "not implemented: ID3D11VideoContext::" #method

// Written by hand because the generated refusal would clear only the first entry; here the whole
// array is cleared. With a count of 256 that is 256 * 4 = 1024 bytes.
void STDMETHODCALLTYPE contextGetStreamPalette(ID3D11VideoContext2*, ID3D11VideoProcessor*, UINT, UINT count,
                                               UINT* entries) {
  KELMAR_REPORT_ONCE(KELMAR_CONTEXT_MESSAGE(VideoProcessorGetStreamPalette), 0);
  if (entries != nullptr) memset(entries, 0, size_t(count) * sizeof(UINT));
}

// The stub itself is not passed on, since the blit gets its context from the device held by the
// input view.
HRESULT STDMETHODCALLTYPE contextBlt(ID3D11VideoContext2*, ID3D11VideoProcessor* processor,
                                     ID3D11VideoProcessorOutputView* view, UINT frame, UINT streamCount,
                                     const D3D11_VIDEO_PROCESSOR_STREAM* streams) {
  return videoProcessorBlt(processor, view, frame, streamCount, streams);
}

// The refused methods of the two stubs: (method, whether its outputs are zeroed).
#define KELMAR_VIDEO_DEVICE_REFUSED(X)                                                                        \
  X(CreateVideoDecoder, true) X(CreateAuthenticatedChannel, true) X(CreateCryptoSession, true)                \
  X(CreateVideoDecoderOutputView, true) X(GetVideoDecoderProfileCount, true) X(GetVideoDecoderProfile, true)  \
  X(CheckVideoDecoderFormat, true) X(GetVideoDecoderConfigCount, true) X(GetVideoDecoderConfig, true)         \
  X(GetContentProtectionCaps, true) X(CheckCryptoKeyExchange, true) X(SetPrivateData, true)                   \
  X(SetPrivateDataInterface, true) X(GetCryptoSessionPrivateDataSize, true) X(GetVideoDecoderCaps, true)      \
  X(CheckVideoDecoderDownsampling, true) X(RecommendVideoDecoderDownsampleParameters, true)

// The list is expanded twice, once to define the messages and once to fill the slots. Methods
// assigned by hand in fillTables are left out. Its 74 entries, the 7 base methods, the palette
// getter and the blit make up the 83 slots the header checks.
#define KELMAR_VIDEO_CONTEXT_REFUSED(X)                                                                      \
  X(GetDecoderBuffer, true) X(ReleaseDecoderBuffer, true) X(DecoderBeginFrame, true)                         \
  X(DecoderEndFrame, true) X(SubmitDecoderBuffers, true) X(DecoderExtension, true)                           \
  X(VideoProcessorSetOutputTargetRect, true) X(VideoProcessorSetOutputBackgroundColor, true)                 \
  X(VideoProcessorSetOutputColorSpace, true) X(VideoProcessorSetOutputAlphaFillMode, true)                   \
  X(VideoProcessorSetOutputConstriction, true) X(VideoProcessorSetOutputStereoMode, true)                    \
  X(VideoProcessorSetOutputExtension, false) X(VideoProcessorGetOutputTargetRect, true)                      \
  X(VideoProcessorGetOutputBackgroundColor, true) X(VideoProcessorGetOutputColorSpace, true)                 \
  X(VideoProcessorGetOutputAlphaFillMode, true) X(VideoProcessorGetOutputConstriction, true)                 \
  X(VideoProcessorGetOutputStereoMode, true) X(VideoProcessorGetOutputExtension, true)                       \
  X(VideoProcessorSetStreamFrameFormat, true) X(VideoProcessorSetStreamColorSpace, true)                     \
  X(VideoProcessorSetStreamOutputRate, true) X(VideoProcessorSetStreamSourceRect, true)                      \
  X(VideoProcessorSetStreamDestRect, true) X(VideoProcessorSetStreamAlpha, true)                             \
  X(VideoProcessorSetStreamPalette, true) X(VideoProcessorSetStreamPixelAspectRatio, true)                   \
  X(VideoProcessorSetStreamLumaKey, true) X(VideoProcessorSetStreamStereoFormat, true)                       \
  X(VideoProcessorSetStreamAutoProcessingMode, true) X(VideoProcessorSetStreamFilter, true)                  \
  X(VideoProcessorSetStreamExtension, false) X(VideoProcessorGetStreamFrameFormat, true)                     \
  X(VideoProcessorGetStreamColorSpace, true) X(VideoProcessorGetStreamOutputRate, true)                      \
  X(VideoProcessorGetStreamSourceRect, true) X(VideoProcessorGetStreamDestRect, true)                        \
  X(VideoProcessorGetStreamAlpha, true) X(VideoProcessorGetStreamPixelAspectRatio, true)                     \
  X(VideoProcessorGetStreamLumaKey, true) X(VideoProcessorGetStreamStereoFormat, true)                       \
  X(VideoProcessorGetStreamAutoProcessingMode, true) X(VideoProcessorGetStreamFilter, true)                  \
  X(VideoProcessorGetStreamExtension, true) X(NegotiateCryptoSessionKeyExchange, true)                       \
  X(EncryptionBlt, false) X(DecryptionBlt, false) X(StartSessionKeyRefresh, false)                           \
  X(FinishSessionKeyRefresh, false) X(GetEncryptionBltKey, true) X(NegotiateAuthenticatedChannelKeyExchange, true) \
  X(QueryAuthenticatedChannel, true) X(ConfigureAuthenticatedChannel, true)                                  \
  X(VideoProcessorSetStreamRotation, true) X(VideoProcessorGetStreamRotation, true)                          \
  X(SubmitDecoderBuffers1, true) X(GetDataForNewHardwareKey, true) X(CheckCryptoSessionStatus, true)         \
  X(DecoderEnableDownsampling, true) X(DecoderUpdateDownsampling, true)                                      \
  X(VideoProcessorSetOutputColorSpace1, true) X(VideoProcessorSetOutputShaderUsage, true)                    \
  X(VideoProcessorGetOutputColorSpace1, true) X(VideoProcessorGetOutputShaderUsage, true)                    \
  X(VideoProcessorSetStreamColorSpace1, true) X(VideoProcessorSetStreamMirror, true)                         \
  X(VideoProcessorGetStreamColorSpace1, true) X(VideoProcessorGetStreamMirror, true)                         \
  X(VideoProcessorGetBehaviorHints, true) X(VideoProcessorSetOutputHDRMetaData, true)                        \
  X(VideoProcessorGetOutputHDRMetaData, true) X(VideoProcessorSetStreamHDRMetaData, true)                    \
  X(VideoProcessorGetStreamHDRMetaData, true)

// A string literal cannot be a template argument, so each message becomes a named array with
// static storage. For CreateVideoDecoder that is kDeviceMessage_CreateVideoDecoder.
#define KELMAR_DEVICE_NAME(method, zero) constexpr char kDeviceMessage_##method[] = KELMAR_DEVICE_MESSAGE(method);
#define KELMAR_CONTEXT_NAME(method, zero) constexpr char kContextMessage_##method[] = KELMAR_CONTEXT_MESSAGE(method);
KELMAR_VIDEO_DEVICE_REFUSED(KELMAR_DEVICE_NAME)
KELMAR_VIDEO_CONTEXT_REFUSED(KELMAR_CONTEXT_NAME)

BOOL CALLBACK fillTables(PINIT_ONCE, PVOID, PVOID*) {
  // Runs once, before the first stub is handed out. Each slot has to be assigned, since one left
  // null would crash the caller who uses it.
  fillObjectBase<ID3D11VideoProcessorEnumeratorVtbl, ID3D11VideoProcessorEnumerator>(enumeratorVtbl);
  enumeratorVtbl.GetVideoProcessorContentDesc = enumeratorGetContentDesc;
  enumeratorVtbl.CheckVideoProcessorFormat = enumeratorCheckFormat;
  enumeratorVtbl.GetVideoProcessorCaps = enumeratorGetCaps;
  enumeratorVtbl.GetVideoProcessorRateConversionCaps = enumeratorGetRateConversionCaps;
  enumeratorVtbl.GetVideoProcessorCustomRate = enumeratorGetCustomRate;
  enumeratorVtbl.GetVideoProcessorFilterRange = enumeratorGetFilterRange;

  fillObjectBase<ID3D11VideoProcessorVtbl, ID3D11VideoProcessor>(processorVtbl);
  processorVtbl.GetContentDesc = processorGetContentDesc;
  processorVtbl.GetRateConversionCaps = processorGetRateConversionCaps;

  fillObjectBase<ID3D11VideoProcessorInputViewVtbl, ID3D11VideoProcessorInputView>(inputViewVtbl);
  inputViewVtbl.GetResource = viewGetResource<ID3D11VideoProcessorInputView>;
  inputViewVtbl.GetDesc = inputViewGetDesc;

  fillObjectBase<ID3D11VideoProcessorOutputViewVtbl, ID3D11VideoProcessorOutputView>(outputViewVtbl);
  outputViewVtbl.GetResource = viewGetResource<ID3D11VideoProcessorOutputView>;
  outputViewVtbl.GetDesc = outputViewGetDesc;

  auto& device = deviceStubVtbl;
  // The 3 methods here, 17 refused ones and 4 creators fill the 24 slots. ID3D11VideoDevice does
  // not derive from ID3D11DeviceChild, so there is no GetDevice, and its private data methods
  // belong to the refused list.
  device.QueryInterface = deviceStubQueryInterface;
  device.AddRef = stubAddRef<ID3D11VideoDevice1>;
  device.Release = stubRelease<ID3D11VideoDevice1>;
// decltype reads the parameter types from the slot itself, so the macro works for each method
// without repeating its signature.
#define KELMAR_DEVICE_FILL(method, zero) \
  device.method = Refuse<decltype(device.method)>::template call<kDeviceMessage_##method, zero>;
  KELMAR_VIDEO_DEVICE_REFUSED(KELMAR_DEVICE_FILL)
  device.CreateVideoProcessor = reinterpret_cast<decltype(device.CreateVideoProcessor)>(deviceCreateProcessor);
  // The creators take an ID3D11VideoDevice pointer while the slots of the newer table expect
  // ID3D11VideoDevice1. The cast bridges just that first parameter, which is a plain pointer in
  // both.
  device.CreateVideoProcessorEnumerator =
      reinterpret_cast<decltype(device.CreateVideoProcessorEnumerator)>(deviceCreateEnumerator);
  device.CreateVideoProcessorInputView =
      reinterpret_cast<decltype(device.CreateVideoProcessorInputView)>(deviceCreateInputView);
  device.CreateVideoProcessorOutputView =
      reinterpret_cast<decltype(device.CreateVideoProcessorOutputView)>(deviceCreateOutputView);

  auto& context = contextStubVtbl;
  context.QueryInterface = contextStubQueryInterface;
  context.AddRef = stubAddRef<ID3D11VideoContext2>;
  context.Release = stubRelease<ID3D11VideoContext2>;
  context.GetDevice = contextStubGetDevice;
  context.GetPrivateData = contextStubGetPrivateData;
  context.SetPrivateData = contextStubSetPrivateData;
  context.SetPrivateDataInterface = contextStubSetPrivateDataInterface;
#define KELMAR_CONTEXT_FILL(method, zero) \
  context.method = Refuse<decltype(context.method)>::template call<kContextMessage_##method, zero>;
  KELMAR_VIDEO_CONTEXT_REFUSED(KELMAR_CONTEXT_FILL)
  context.VideoProcessorGetStreamPalette = contextGetStreamPalette;
  context.VideoProcessorBlt = contextBlt;
  return TRUE;
}

// Concurrent first callers wait until the tables are complete. After that the tables are only
// read, so they need no lock.
void ensureTables() { InitOnceExecuteOnce(&tablesOnce, fillTables, nullptr, nullptr); }

// The video interface query of a device or an immediate context.
template <size_t N>
HRESULT answerVideoInterface(IUnknown* self, REFIID riid, void** out, const IID* const (&list)[N],
                             const void* kind, int slot) {
  // A null output or identifier skips the proxy's part and goes to the provider, which decides on
  // the error.
  if (out != nullptr && !isNullReference(riid) && inList(riid, list)) {
    ensureTables();
    Stub* found = nullptr;
    AcquireSRWLockExclusive(&stubLock);
    // The same owner and kind give the same stub each time, so repeated queries return equal
    // pointers. Search and insertion share one lock; otherwise two threads could both miss and add
    // the pair twice.
    for (int i = 0; i < stubCount && found == nullptr; ++i)
      if (stubs[i].vtable == kind && stubs[i].owner == self) found = &stubs[i];
    if (found == nullptr && stubCount < kStubCapacity) {
      found = &stubs[stubCount++];
      found->vtable = kind;
      found->owner = self;
    }
    ReleaseSRWLockExclusive(&stubLock);
    if (found != nullptr) {
      // The reference for the caller. The pointer stays usable after the lock is released because
      // entries never move.
      self->lpVtbl->AddRef(self);
      *out = found;
      return S_OK;
    }
    // With 64 pairs in use, a new owner is treated as if the proxy had no video interfaces, and
    // the provider answers the query below.
    KELMAR_REPORT_ONCE("video stub table full", kStubCapacity);
  }
  using QueryInterface = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, REFIID, void**);
  // Goes to the saved function, not through the object's table: the table's slot leads back to the
  // hook and would recurse without end.
  const auto provider = savedFunction<QueryInterface>(self, slot);
  if (provider == nullptr) {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  return provider(self, riid, out);
}

}  // namespace

// The address of the stub's table serves as the kind in the lookup and becomes the first field of
// the new stub.
HRESULT STDMETHODCALLTYPE deviceQueryInterfaceHook(ID3D11Device* self, REFIID riid, void** out) {
  return answerVideoInterface(reinterpret_cast<IUnknown*>(self), riid, out, kDeviceList, &deviceStubVtbl,
                              kDeviceQueryInterfaceSlot);
}

HRESULT STDMETHODCALLTYPE contextQueryInterfaceHook(ID3D11DeviceContext* self, REFIID riid, void** out) {
  return answerVideoInterface(reinterpret_cast<IUnknown*>(self), riid, out, kContextHookList, &contextStubVtbl,
                              kContextQueryInterfaceSlot);
}

// Reads the first pointer of the object and compares it with the table address, so an interface
// made elsewhere gives null instead of being misread. videoProcessorBlt depends on these three
// checks before it touches any field.
VideoObject* asProcessor(void* o) {
  return o != nullptr && object(o)->vtable == &processorVtbl ? object(o) : nullptr;
}
VideoObject* asInputView(void* o) {
  return o != nullptr && object(o)->vtable == &inputViewVtbl ? object(o) : nullptr;
}
VideoObject* asOutputView(void* o) {
  return o != nullptr && object(o)->vtable == &outputViewVtbl ? object(o) : nullptr;
}

}  // namespace kelmar::d3d11proxy
