/* A stand-in for Windows Steam's client, built twice: as Steam.exe it writes its
 * bootstrap log, waits for the file "go" beside it, logs again, starts
 * steamwebhelper.exe from its folder and shows its main window; as
 * steamwebhelper.exe it runs without a window. Both end when the file "stop"
 * appears beside them. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static wchar_t folder[MAX_PATH];

static void besides(wchar_t* out, const wchar_t* name) { _snwprintf(out, MAX_PATH, L"%ls\\%ls", folder, name); }

static BOOL present(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  besides(path, name);
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

static void logLine(const char* line) {
  wchar_t path[MAX_PATH];
  besides(path, L"logs");
  CreateDirectoryW(path, NULL);
  besides(path, L"logs\\bootstrap_log.txt");
  FILE* f = _wfopen(path, L"ab");
  if (f) {
    fputs(line, f);
    fclose(f);
  }
}

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_TIMER && present(L"stop")) DestroyWindow(window);
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, w, l);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(NULL, self, MAX_PATH);
  wcscpy(folder, self);
  wchar_t* slash = wcsrchr(folder, L'\\');
  const wchar_t* name = slash ? slash + 1 : self;
  if (slash) *slash = 0;

  if (_wcsicmp(name, L"steamwebhelper.exe") == 0) {
    while (!present(L"stop")) Sleep(50);
    return 0;
  }

  logLine("[2026-12-15 10:00:00] Startup - updater built Dec 15 2026\n");
  while (!present(L"go") && !present(L"stop")) Sleep(50);
  logLine("[2026-12-15 10:00:01] Verification complete\n");

  wchar_t helper[MAX_PATH];
  besides(helper, L"steamwebhelper.exe");
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process;
  if (CreateProcessW(helper, NULL, NULL, NULL, FALSE, 0, NULL, folder, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }

  WNDCLASSW windowClass = {0};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"KelmarSteamStandIn";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Steam", WS_OVERLAPPEDWINDOW, 40, 30, 900, 650, NULL,
                                NULL, instance, NULL);
  ShowWindow(window, SW_SHOW);
  SetTimer(window, 1, 100, NULL);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
