// d2d1.dll: the library that stands in the Wine runtime for Direct2D. In the Rockstar
// Games Launcher (or wherever a switch asks for it) D2D1CreateFactory serves the
// GDI-backed factory of this library; everywhere else it hands the call to Wine's own
// Direct2D, which sits beside this library as d2d1_wine.dll. In the Social Club helper
// a painter lightens the helper's still-black start-up windows for a few seconds.
// State is process-wide, static, made on first use and never freed.
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "MatrixMaths.h"
#include "Shim.h"

namespace kelmar::d2d1 {
namespace {

// Kept in the image so a built library can be recognised; DllMain refers to the markers.
[[gnu::used]] const char kTraceLogName[] = "kelmar-rockstar-d2d1.log";
[[gnu::used]] const char kKelmarD2D1LegacyExportsMarker[] = "KELMAR_D2D1_ROCKSTAR_GDI_TRACE_V9";
[[gnu::used]] const char kKelmarD2D1CompatModeMarker[] = "KELMAR_D2D1_COMPAT_MODE";

const char* const kTrueWords[] = {"1", "true", "yes", "noop", "force-noop"};
const char* const kForwardWords[] = {"0", "false", "no", "forward", "off"};

// A switch's value; empty, missing or longer than 31 characters counts as absent.
bool read_switch(const char* name, char (&value)[32]) {
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value;
}

template <size_t N>
bool switch_is_one_of(const char* name, const char* const (&words)[N]) {
  char value[32];
  if (!read_switch(name, value)) return false;
  for (const char* word : words) {
    if (_stricmp(value, word) == 0) return true;
  }
  return false;
}

bool ascii_env_is_true(const char* name) { return switch_is_one_of(name, kTrueWords); }

// A plain substring search comparing characters after towlower; an empty text is never
// contained.
bool path_contains_ci(const wchar_t* path, const wchar_t* text) {
  const size_t textLength = std::wcslen(text);
  if (textLength == 0) return false;
  for (const wchar_t* start = path; *start; ++start) {
    size_t i = 0;
    while (i < textLength && start[i] && std::towlower(start[i]) == std::towlower(text[i])) ++i;
    if (i == textLength) return true;
  }
  return false;
}

// Whether this process's executable has the file name `name` and a path containing one
// of the two folder forms.
bool is_process(const wchar_t* name, const wchar_t* backslashFolder, const wchar_t* slashFolder) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const wchar_t* fileName = path;
  for (const wchar_t* p = path; *p; ++p) {
    if (*p == L'\\' || *p == L'/') fileName = p + 1;
  }
  if (_wcsicmp(fileName, name) != 0) return false;
  return path_contains_ci(path, backslashFolder) || path_contains_ci(path, slashFolder);
}

bool is_rockstar_launcher_process() {
  return is_process(L"Launcher.exe", L"\\Rockstar Games\\Launcher\\", L"/Rockstar Games/Launcher/");
}

bool is_socialclubhelper_process() {
  return is_process(L"SocialClubHelper.exe", L"\\Rockstar Games\\Social Club\\", L"/Rockstar Games/Social Club/");
}

volatile LONG traceDecisionMade = 0;
volatile LONG traceDecision = 0;

// Made once, on the first trace attempt; a racing caller that loses the exchange works
// the same answer out for itself.
bool trace_enabled() {
  if (InterlockedCompareExchange(&traceDecisionMade, 1, 0) == 0) {
    const bool on = ascii_env_is_true("KELMAR_D2D1_TRACE") || is_rockstar_launcher_process() ||
                    is_socialclubhelper_process();
    InterlockedExchange(&traceDecision, on ? 1 : 2);
    return on;
  }
  const LONG decided = InterlockedCompareExchange(&traceDecision, 0, 0);
  if (decided != 0) return decided == 1;
  return ascii_env_is_true("KELMAR_D2D1_TRACE") || is_rockstar_launcher_process() || is_socialclubhelper_process();
}

INIT_ONCE originalModuleOnce = INIT_ONCE_STATIC_INIT;
HMODULE originalModule = nullptr;

BOOL CALLBACK load_original_module(PINIT_ONCE, PVOID, PVOID*) {
  originalModule = LoadLibraryW(L"d2d1_wine.dll");
  return TRUE;
}

// Wine's own Direct2D, loaded at most once per process whether or not that worked.
HMODULE original_d2d1_module() {
  InitOnceExecuteOnce(&originalModuleOnce, load_original_module, nullptr, nullptr);
  return originalModule;
}

using CreateFactoryFunction = HRESULT(WINAPI*)(D2D1_FACTORY_TYPE, REFIID, const D2D1_FACTORY_OPTIONS*, void**);

HRESULT forward_create_factory(D2D1_FACTORY_TYPE type, REFIID iid, const D2D1_FACTORY_OPTIONS* options, void** out) {
  HMODULE original = original_d2d1_module();
  if (!original) return E_FAIL;
  auto create = reinterpret_cast<CreateFactoryFunction>(
      reinterpret_cast<void*>(GetProcAddress(original, "D2D1CreateFactory")));
  if (!create) return E_FAIL;
  return create(type, iid, options, out);
}

HRESULT serve_gdi_factory(REFIID iid, void** out) {
  KELMAR_D2D1_TRACE_SITE("KelmarD2D1: D2D1CreateFactory using GDI wrapper\n");
  ID2D1Factory* factory = createNoopFactory();
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT result = factory->QueryInterface(iid, out);
  factory->Release();
  return result;
}

struct PaintPair {
  DWORD processId;
  int painted;
};

bool near_black(COLORREF colour) {
  if (colour == CLR_INVALID) return true;
  return GetRValue(colour) <= 3 && GetGValue(colour) <= 3 && GetBValue(colour) <= 3;
}

BOOL CALLBACK paint_startup_window_callback(HWND window, LPARAM parameter) {
  auto* pair = reinterpret_cast<PaintPair*>(parameter);
  if (!pair) return TRUE;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != pair->processId || !IsWindowVisible(window)) return TRUE;
  RECT client;
  if (!GetClientRect(window, &client)) return TRUE;
  const LONG w = client.right - client.left;
  const LONG h = client.bottom - client.top;
  if (w < 64 || h < 64) return TRUE;
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  HDC dc = GetDC(window);
  if (!dc) return TRUE;
  const POINT points[] = {{w >> 1, h >> 1},
                          {w >> 2, h >> 2},
                          {(3 * w) >> 2, h >> 2},
                          {w >> 2, (3 * h) >> 2},
                          {(3 * w) >> 2, (3 * h) >> 2}};
  bool allBlack = true;
  for (const POINT& point : points) {
    if (!near_black(GetPixel(dc, point.x, point.y))) {
      allBlack = false;
      break;
    }
  }
  if (allBlack) {
    if (HBRUSH brush = CreateSolidBrush(RGB(248, 247, 244))) {
      FillRect(dc, &client, brush);
      DeleteObject(brush);
      GdiFlush();
      ++pair->painted;
    }
  }
  ReleaseDC(window, dc);
  return TRUE;
}

void announce(const char* message) {
  OutputDebugStringA(message);
  append_trace_file(message);
}

DWORD WINAPI startup_window_painter_thread(LPVOID) {
  announce("KelmarD2D1: SocialClubHelper startup window painter started\n");
  static volatile LONG paintTraceCounter = 0;
  for (int round = 0; round < 45; ++round) {
    PaintPair pair{GetCurrentProcessId(), 0};
    EnumWindows(paint_startup_window_callback, reinterpret_cast<LPARAM>(&pair));
    if (pair.painted > 0) {
      trace_limited("KelmarD2D1: SocialClubHelper startup window painted near-black surface\n", &paintTraceCounter);
    }
    Sleep(100);
  }
  announce("KelmarD2D1: SocialClubHelper startup window painter finished\n");
  return 0;
}

Matrix3x2 fromD2D(const D2D1_MATRIX_3X2_F& m) { return {m._11, m._12, m._21, m._22, m._31, m._32}; }

void toD2D(const Matrix3x2& m, D2D1_MATRIX_3X2_F* out) {
  out->_11 = m.m11;
  out->_12 = m.m12;
  out->_21 = m.m21;
  out->_22 = m.m22;
  out->_31 = m.m31;
  out->_32 = m.m32;
}

}  // namespace

void trace_limited(const char* message, volatile LONG* counter) {
  if (!trace_enabled()) return;
  const LONG n = InterlockedIncrement(counter);
  if (n <= 20 || n % 100 == 0) {
    OutputDebugStringA(message);
    append_trace_file(message);
  }
}

void append_trace_file(const char* message) {
  if (!message || !*message) return;
  char path[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, path);
  if (length == 0 || length >= MAX_PATH) return;
  if (path[length - 1] != '\\' && path[length - 1] != '/') {
    if (length == MAX_PATH - 1) return;
    path[length++] = '\\';
    path[length] = '\0';
  }
  const size_t nameLength = sizeof kTraceLogName - 1;
  if (length + nameLength >= MAX_PATH) return;
  std::memcpy(path + length, kTraceLogName, nameLength + 1);
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  const int stampLength = wsprintfA(stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay,
                                    now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  DWORD written = 0;
  if (stampLength > 0) WriteFile(file, stamp, static_cast<DWORD>(stampLength), &written, nullptr);
  WriteFile(file, message, static_cast<DWORD>(std::strlen(message)), &written, nullptr);
  CloseHandle(file);
}

}  // namespace kelmar::d2d1

using namespace kelmar::d2d1;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    // The painter runs for seconds from this library's code, and its host may free the
    // library at any time: pinned, the library stays mapped until the process ends. A
    // library that cannot be pinned starts no painter.
    HMODULE pinned = nullptr;
    if (is_socialclubhelper_process() &&
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(instance), &pinned)) {
      if (HANDLE thread = CreateThread(nullptr, 0, startup_window_painter_thread, nullptr, 0, nullptr)) {
        CloseHandle(thread);
      }
    }
  }
  const volatile char* legacy = kKelmarD2D1LegacyExportsMarker;
  const volatile char* compat = kKelmarD2D1CompatModeMarker;
  return legacy[0] != '\0' && compat[0] != '\0';
}

HRESULT WINAPI D2D1CreateFactory(D2D1_FACTORY_TYPE type, REFIID iid, const D2D1_FACTORY_OPTIONS* options,
                                 void** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  if (ascii_env_is_true("KELMAR_D2D1_FORCE_NOOP") || ascii_env_is_true("KELMAR_D2D1_COMPAT_MODE")) {
    return serve_gdi_factory(iid, factory);
  }
  if (switch_is_one_of("KELMAR_D2D1_COMPAT_MODE", kForwardWords)) {
    return forward_create_factory(type, iid, options, factory);
  }
  if (is_rockstar_launcher_process()) return serve_gdi_factory(iid, factory);
  return forward_create_factory(type, iid, options, factory);
}

BOOL WINAPI D2D1InvertMatrix(D2D1_MATRIX_3X2_F* matrix) {
  if (!matrix) return FALSE;
  Matrix3x2 m = fromD2D(*matrix);
  if (!invert(m)) return FALSE;
  toD2D(m, matrix);
  return TRUE;
}

BOOL WINAPI D2D1IsMatrixInvertible(const D2D1_MATRIX_3X2_F* matrix) {
  if (!matrix) return FALSE;
  return isInvertible(fromD2D(*matrix)) ? TRUE : FALSE;
}

void WINAPI D2D1MakeRotateMatrix(FLOAT angle, D2D1_POINT_2F centre, D2D1_MATRIX_3X2_F* matrix) {
  if (!matrix) return;
  toD2D(rotateMatrix(angle, centre.x, centre.y), matrix);
}

void WINAPI D2D1MakeSkewMatrix(FLOAT angleX, FLOAT angleY, D2D1_POINT_2F centre, D2D1_MATRIX_3X2_F* matrix) {
  if (!matrix) return;
  toD2D(skewMatrix(angleX, angleY, centre.x, centre.y), matrix);
}

}  // extern "C"
