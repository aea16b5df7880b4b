// A d3d12.dll that is present but refuses Direct3D 12: no device, no debug interface,
// no serialiser. It imports nothing and keeps no state, so it loads in any process.
// Out-parameters are nulled when given; every call returns its fixed code.
#include <windows.h>

#define KELMAR_E_NOTIMPL ((HRESULT)0x80004001L)
#define KELMAR_E_NOINTERFACE ((HRESULT)0x80004002L)
#define KELMAR_DXGI_ERROR_UNSUPPORTED ((HRESULT)0x887A0004L)

// The application recognises a placed copy by these bytes; nothing refers to them.
__attribute__((used)) static const char kMarker[] = "Kelmar d3d12-unavailable";

static void clear(void** out) {
  if (out) *out = NULL;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) { return TRUE; }

HRESULT WINAPI GetBehaviorValue(const char* name, UINT64* value) {
  if (value) *value = 0;
  return KELMAR_E_NOTIMPL;
}

HRESULT WINAPI D3D12CreateDevice(void* adapter, int minimumFeatureLevel, const GUID* riid, void** device) {
  // Also for the probe without an out-pointer: it must never read as success.
  clear(device);
  return KELMAR_DXGI_ERROR_UNSUPPORTED;
}

HRESULT WINAPI D3D12GetDebugInterface(const GUID* riid, void** debug) {
  clear(debug);
  return KELMAR_E_NOINTERFACE;
}

HRESULT WINAPI D3D12CoreCreateLayeredDevice(const void* unknown, DWORD version, const void* parameters,
                                            const GUID* riid, void** object) {
  clear(object);
  return KELMAR_E_NOTIMPL;
}

SIZE_T WINAPI D3D12CoreGetLayeredDeviceSize(const void* unknown, DWORD version) { return 0; }

HRESULT WINAPI D3D12CoreRegisterLayers(const void* unknown, DWORD version) { return KELMAR_E_NOTIMPL; }

HRESULT WINAPI D3D12CreateRootSignatureDeserializer(const void* data, SIZE_T size, const GUID* riid,
                                                    void** deserializer) {
  clear(deserializer);
  return KELMAR_E_NOTIMPL;
}

HRESULT WINAPI D3D12CreateVersionedRootSignatureDeserializer(const void* data, SIZE_T size, const GUID* riid,
                                                             void** deserializer) {
  clear(deserializer);
  return KELMAR_E_NOTIMPL;
}

HRESULT WINAPI D3D12EnableExperimentalFeatures(UINT count, const GUID* iids, void* configurations,
                                               UINT* configurationSizes) {
  return KELMAR_E_NOINTERFACE;
}

HRESULT WINAPI D3D12SerializeRootSignature(const void* description, int version, void** blob, void** errorBlob) {
  clear(blob);
  clear(errorBlob);
  return KELMAR_E_NOTIMPL;
}

HRESULT WINAPI D3D12SerializeVersionedRootSignature(const void* description, void** blob, void** errorBlob) {
  clear(blob);
  clear(errorBlob);
  return KELMAR_E_NOTIMPL;
}
