// kelmard3d11.dll: the three Direct3D 11 device-creation exports, passed on unchanged to
// the provider rx11.dll. For executables whose policy asks for the video interfaces, the
// devices and immediate contexts handed back get hooks in their virtual tables.
#include "Proxy.h"

#include <winternl.h>

#include <cstdio>

#include "PolicyPaths.h"

// The application recognises this library by these texts; no code refers to them.
extern "C" {
// Without the `used` attribute the compiler could drop these unreferenced constants.
__attribute__((used)) const char kelmarVideoInterfacesMarker[] = "KELMAR_D3D11_VIDEO_INTERFACES_V1";
__attribute__((used)) const char kelmarAppPolicyPathsMarker[] = "kelmar-app-policy-paths-1";
}

namespace kelmar::d3d11proxy {

// snprintf cuts an overlong message to 255 characters and always ends it with a zero; the newline
// is then lost.
void reportVideoEvent(const char* message, long value) {
  char line[256];
  snprintf(line, sizeof line, "KELMAR_D3D11_VIDEO pid=%lu %s value=%ld\n", GetCurrentProcessId(), message, value);
  OutputDebugStringA(line);
}

namespace {

// --- hook table ---

constexpr int kHookCapacity = 16;
// Pairs a patched slot with the function it held before. The address of the slot is the key, so
// objects that share a virtual table share one entry.
struct HookEntry {
  void** slot;
  void* original;
};
HookEntry hooks[kHookCapacity];
// Only grows: hooks are never removed, and entries below the count never change. hookLock guards
// the count and the table.
int hookCount = 0;
SRWLOCK hookLock = SRWLOCK_INIT;

// --- provider and policy ---

INIT_ONCE loadOnce = INIT_ONCE_STATIC_INIT;
// Written only inside loadProviderAndPolicy. Code that has gone through providerFunction may read
// this and `policyOn` without a lock, because InitOnceExecuteOnce orders the accesses.
HMODULE provider = nullptr;
bool policyOn = false;

// The path the loader started the executable with; null when the loader gave none.
const UNICODE_STRING* imagePathName() {
  // The thread block lies at gs:0x30 (NtCurrentTeb); the compiler cannot see its size.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  const TEB* teb = NtCurrentTeb();
#pragma GCC diagnostic pop
  // The result points into the process's own parameter block, so the caller must not free it. Its
  // Length counts bytes, not characters.
  if (teb == nullptr || teb->ProcessEnvironmentBlock == nullptr) return nullptr;
  const RTL_USER_PROCESS_PARAMETERS* parameters = teb->ProcessEnvironmentBlock->ProcessParameters;
  if (parameters == nullptr || parameters->ImagePathName.Buffer == nullptr || parameters->ImagePathName.Length == 0)
    return nullptr;
  return &parameters->ImagePathName;
}

// The path table's answer; absent when it has none for this executable or is unusable.
std::optional<bool> policyFromPathTable() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kelmar\\AppPolicyPaths", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  HANDLE heap = GetProcessHeap();
  DWORD type = 0, size = 0;
  BYTE* buffer = nullptr;
  bool read = false;
  // With no buffer this call only asks for the size.
  LONG status = RegQueryValueExW(key, L"Paths", nullptr, &type, nullptr, &size);
  // The value may grow between the two calls: read again into a larger buffer.
  while ((status == ERROR_SUCCESS || status == ERROR_MORE_DATA) && size <= kPathTableMaxBytes) {
    if (buffer != nullptr) HeapFree(heap, 0, buffer);
    // Two zeroed bytes more than the value, so that a terminator follows whatever was read.
    buffer = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size_t(size) + 2));
    if (buffer == nullptr) break;
    DWORD got = size;
    status = RegQueryValueExW(key, L"Paths", nullptr, &type, buffer, &got);
    if (status == ERROR_SUCCESS) {
      size = got;
      read = true;
      break;
    }
    // Each retry must ask for more room, or the loop might never end. If the value grows from 100
    // to 140 bytes between the calls, `got` is 140 and the next round allocates 142; a size over 1
    // MiB ends the loop.
    if (status == ERROR_MORE_DATA && got <= size) break;  // no progress: give up
    size = got;
  }
  RegCloseKey(key);

  std::optional<bool> decision;
  const UNICODE_STRING* image = imagePathName();
  const auto* table = reinterpret_cast<const wchar_t*>(buffer);
  // `read` is tested first because `buffer` may be null or half filled when no read succeeded.
  if (read && image != nullptr && pathTableUsable(type == REG_MULTI_SZ, size, table)) {
    decision = decideFromPathTable(table, size / sizeof(wchar_t), image->Buffer, image->Length / sizeof(wchar_t));
  }
  if (buffer != nullptr) HeapFree(heap, 0, buffer);
  return decision;
}

// HKCU\Software\Wine\AppDefaults\<exe>\Kelmar, D3D11VideoInterfaces = REG_DWORD 1.
bool policyFromAppDefaults() {
  // The longest path Windows supports, in characters. A returned length equal to the capacity
  // means that the path was cut, and it is then not used.
  constexpr DWORD kCapacity = 32768;
  HANDLE heap = GetProcessHeap();
  auto* path = static_cast<wchar_t*>(HeapAlloc(heap, 0, kCapacity * sizeof(wchar_t)));
  if (path == nullptr) return false;
  bool on = false;
  const DWORD length = GetModuleFileNameW(nullptr, path, kCapacity);
  const auto nameAt = (length == 0 || length >= kCapacity) ? std::nullopt : executableNameOffset(path, length);
  if (nameAt) {
    static constexpr wchar_t kPrefix[] = L"Software\\Wine\\AppDefaults\\";
    static constexpr wchar_t kSuffix[] = L"\\Kelmar";
    const size_t prefixLength = sizeof kPrefix / sizeof(wchar_t) - 1;
    const size_t suffixLength = sizeof kSuffix / sizeof(wchar_t) - 1;
    const size_t nameLength = length - *nameAt;
    // For game.exe this is 26 + 8 + 7 + 1 = 42 characters: prefix, name, suffix and terminator.
    auto* keyName = static_cast<wchar_t*>(
        HeapAlloc(heap, 0, (prefixLength + nameLength + suffixLength + 1) * sizeof(wchar_t)));
    if (keyName != nullptr) {
      memcpy(keyName, kPrefix, prefixLength * sizeof(wchar_t));
      memcpy(keyName + prefixLength, path + *nameAt, nameLength * sizeof(wchar_t));
      // One character more than the suffix, which brings its terminating zero along.
      memcpy(keyName + prefixLength + nameLength, kSuffix, (suffixLength + 1) * sizeof(wchar_t));
      DWORD value = 0, size = sizeof value;
      const LONG status =
          RegGetValueW(HKEY_CURRENT_USER, keyName, L"D3D11VideoInterfaces", RRF_RT_REG_DWORD, nullptr, &value, &size);
      // A missing value, another registry type or any number but 1 leaves the policy off.
      on = status == ERROR_SUCCESS && size == sizeof value && value == 1;
      HeapFree(heap, 0, keyName);
    }
  }
  HeapFree(heap, 0, path);
  return on;
}

// Runs once, on the first call of an export. It returns TRUE even when the provider is missing, so
// the load is not tried again and every later lookup gives null.
BOOL CALLBACK loadProviderAndPolicy(PINIT_ONCE, PVOID, PVOID*) {
  const auto fromTable = policyFromPathTable();
  // An answer from the table is final, even when it is off; the per-executable key is read only
  // when the table has none.
  policyOn = fromTable ? *fromTable : policyFromAppDefaults();
  provider = LoadLibraryW(L"rx11.dll");
  if (provider == nullptr) reportVideoEvent("provider rx11.dll load failed", long(GetLastError()));
  if (policyOn) reportVideoEvent("policy enabled", 1);
  return TRUE;
}

// The provider's export `name` as F, after the first-call initialisation; null when absent.
template <typename F>
F providerFunction(const char* name) {
  InitOnceExecuteOnce(&loadOnce, loadProviderAndPolicy, nullptr, nullptr);
  return provider == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(provider, name)));
}

void patchReporting(void** slot, void* hook) {
  // A failed patch only loses that slot's behaviour; patchVtableSlot has logged it.
  patchVtableSlot(slot, hook);
}

// Runs after every creation call and relies on providerFunction having settled `policyOn`. A
// repeated call for the same virtual tables changes nothing, as their slots are already known.
void installDeviceHooks(HRESULT result, ID3D11Device** device) {
  // The hooking calls below may change the thread's last error, so the provider's value is saved
  // here and put back at the end.
  const DWORD lastError = GetLastError();
  // Success alone is not enough: creation may succeed with a null `device` argument, when the
  // caller only tests for support.
  if (policyOn && SUCCEEDED(result) && device != nullptr && *device != nullptr) {
    ID3D11Device* d = *device;
    patchReporting(vtableSlot(d, kDeviceQueryInterfaceSlot), reinterpret_cast<void*>(&deviceQueryInterfaceHook));
    patchReporting(vtableSlot(d, kDeviceCreateTexture2DSlot), reinterpret_cast<void*>(&createTexture2DHook));
    ID3D11DeviceContext* context = nullptr;
    // GetImmediateContext adds a reference, released below. The patch is in the virtual table, so
    // it outlasts this pointer.
    d->lpVtbl->GetImmediateContext(d, &context);
    if (context != nullptr) {
      patchReporting(vtableSlot(context, kContextQueryInterfaceSlot),
                     reinterpret_cast<void*>(&contextQueryInterfaceHook));
      patchReporting(vtableSlot(context, kContextCopySubresourceRegionSlot),
                     reinterpret_cast<void*>(&copySubresourceRegionHook));
      patchReporting(vtableSlot(context, kContextCopyResourceSlot), reinterpret_cast<void*>(&copyResourceHook));
      context->lpVtbl->Release(context);
    }
  }
  SetLastError(lastError);
}

template <typename T>
void clearOut(T** out) {
  if (out != nullptr) *out = nullptr;
}

}  // namespace

// Replaces one virtual table entry and remembers the old one. TRUE means that the slot is hooked,
// now or from an earlier call. On failure the slot keeps its function, and the entry written
// beyond hookCount does not count.
BOOL patchVtableSlot(void** slot, void* hook) {
  AcquireSRWLockExclusive(&hookLock);
  BOOL patched = FALSE;
  bool failed = true;
  // Patching a slot twice would save the hook as its own original, and the hook would then call
  // itself without end.
  for (int i = 0; i < hookCount; ++i) {
    if (hooks[i].slot == slot) {
      ReleaseSRWLockExclusive(&hookLock);
      return TRUE;
    }
  }
  HMODULE self = nullptr;
  DWORD old = 0;
  // The pin keeps this library loaded until the process ends, because virtual tables will point
  // into it. Read-only pages are made writable just for the exchange.
  if (hookCount < kHookCapacity &&
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&patchVtableSlot), &self) &&
      VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) {
    void* current = *static_cast<void* volatile*>(slot);
    hooks[hookCount] = {slot, current};
    // Swaps only if the slot still holds the value just saved. Another thread may enter the hook
    // at once, but its savedSlotFunction call waits for hookLock and so finds the finished entry.
    if (InterlockedCompareExchangePointer(slot, hook, current) == current) {
      ++hookCount;
      patched = TRUE;
      failed = false;
    }
    DWORD ignored = 0;
    if (!VirtualProtect(slot, sizeof(void*), old, &ignored))
      KELMAR_REPORT_ONCE("vtable protection restore failed", long(GetLastError()));
  }
  if (failed) KELMAR_REPORT_ONCE("vtable patch failed; hooks in use", long(hookCount));
  ReleaseSRWLockExclusive(&hookLock);
  return patched;
}

// How a hook finds the function it replaced. Null means that the slot was never patched; the lock
// is released before the hook calls the result.
void* savedSlotFunction(void** slot) {
  void* original = nullptr;
  AcquireSRWLockShared(&hookLock);
  for (int i = 0; i < hookCount; ++i) {
    if (hooks[i].slot == slot) {
      original = hooks[i].original;
      break;
    }
  }
  ReleaseSRWLockShared(&hookLock);
  return original;
}

}  // namespace kelmar::d3d11proxy

namespace proxy = kelmar::d3d11proxy;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Nothing is loaded here, since LoadLibrary must not be called from DllMain; the first export
  // call does it.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                 ID3D11DeviceContext** immediateContext) {
  const auto call = proxy::providerFunction<PFN_D3D11_CREATE_DEVICE>("D3D11CreateDevice");
  if (call == nullptr) {
    // A caller that ignores the error finds null instead of an uninitialised pointer.
    proxy::clearOut(device);
    proxy::clearOut(immediateContext);
    return E_FAIL;
  }
  const HRESULT result = call(adapter, driverType, software, flags, featureLevels, featureLevelCount, sdkVersion,
                              device, featureLevel, immediateContext);
  // Hooks go in before the caller sees the device, so its first call already passes through them.
  proxy::installDeviceHooks(result, device);
  return result;
}

HRESULT WINAPI D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                             UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                                             UINT featureLevelCount, UINT sdkVersion,
                                             const DXGI_SWAP_CHAIN_DESC* swapChainDescription,
                                             IDXGISwapChain** swapChain, ID3D11Device** device,
                                             D3D_FEATURE_LEVEL* featureLevel,
                                             ID3D11DeviceContext** immediateContext) {
  const auto call = proxy::providerFunction<PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN>(
      "D3D11CreateDeviceAndSwapChain");
  if (call == nullptr) {
    proxy::clearOut(swapChain);
    proxy::clearOut(device);
    proxy::clearOut(immediateContext);
    return E_FAIL;
  }
  const HRESULT result = call(adapter, driverType, software, flags, featureLevels, featureLevelCount, sdkVersion,
                              swapChainDescription, swapChain, device, featureLevel, immediateContext);
  // Only the device and its immediate context are hooked; the swap chain is returned as the
  // provider made it.
  proxy::installDeviceHooks(result, device);
  return result;
}

HRESULT WINAPI D3D11On12CreateDevice(IUnknown* d3d12Device, UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                                     UINT featureLevelCount, IUnknown* const* queues, UINT queueCount, UINT nodeMask,
                                     ID3D11Device** device, ID3D11DeviceContext** immediateContext,
                                     D3D_FEATURE_LEVEL* chosenFeatureLevel) {
  using Function = HRESULT(WINAPI*)(IUnknown*, UINT, const D3D_FEATURE_LEVEL*, UINT, IUnknown* const*, UINT, UINT,
                                    ID3D11Device**, ID3D11DeviceContext**, D3D_FEATURE_LEVEL*);
  const auto call = proxy::providerFunction<Function>("D3D11On12CreateDevice");
  if (call == nullptr) {
    proxy::clearOut(device);
    proxy::clearOut(immediateContext);
    return E_FAIL;
  }
  // The provider does all the work on the caller's Direct3D 12 device and queues; the resulting
  // Direct3D 11 device is hooked like any other.
  const HRESULT result = call(d3d12Device, flags, featureLevels, featureLevelCount, queues, queueCount, nodeMask,
                              device, immediateContext, chosenFeatureLevel);
  proxy::installDeviceHooks(result, device);
  return result;
}

}  // extern "C"
