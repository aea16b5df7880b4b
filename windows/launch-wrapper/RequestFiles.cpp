#include "RequestFiles.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include "LaunchWrapper.h"

namespace kelmar::launchwrapper {
namespace {

bool isLowerHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

// A command line is at most 32767 characters; CreateProcessW may write into the one it
// is given, so it gets this copy.
wchar_t gChildCommandLine[32768];

// Under Wine, the host's generator, which Wine's own RtlGenRandom draws on: read
// directly, it spares loading advapi32 (with sechost and ucrtbase) in front of every
// game. The Unix path is Wine's; elsewhere that name is not taken on trust.
bool hostRandom(UCHAR* bytes, DWORD size) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return false;
  const HANDLE device = CreateFileW(L"\\\\?\\unix\\dev\\urandom", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  DWORD read = 0;
  const bool complete = ReadFile(device, bytes, size, &read, nullptr) && read == size;
  CloseHandle(device);
  return complete;
}

// RtlGenRandom, from advapi32 loaded out of the system folder when it is needed. Not
// bcrypt.dll: under Wine it brings in GnuTLS as it loads.
bool systemRandom(UCHAR* bytes, ULONG size) {
  const HMODULE advapi32 = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!advapi32) return false;
  using Generate = BOOLEAN(WINAPI*)(PVOID, ULONG);
  const auto generate =
      reinterpret_cast<Generate>(reinterpret_cast<void (*)()>(GetProcAddress(advapi32, "SystemFunction036")));
  return generate && generate(bytes, size);
}

}  // namespace

bool readGrant(wchar_t (&grant)[kGrantLength + 1]) {
  // A longer value does not fit and reports the size it needs instead of 64.
  const DWORD length = GetEnvironmentVariableW(L"KELMAR_INPUT_SOURCE_GRANT", grant, kGrantLength + 1);
  if (length != kGrantLength) return false;
  for (size_t i = 0; i < kGrantLength; ++i) {
    if (!isLowerHex(grant[i])) return false;
  }
  return true;
}

bool readSteamAppId(wchar_t (&value)[kSteamAppIdCapacity]) {
  const DWORD length = GetEnvironmentVariableW(L"SteamAppId", value, kSteamAppIdCapacity);
  return length >= 1 && length < kSteamAppIdCapacity;
}

bool fullAppIdCheck(const wchar_t* value, unsigned long long* appID) {
  errno = 0;
  wchar_t* end = nullptr;
  const unsigned long long number = std::wcstoull(value, &end, 10);
  if (errno == ERANGE || end == value || *end != L'\0' || number == 0) return false;
  if (appID) *appID = number;
  return true;
}

bool makeNonce(wchar_t (&nonce)[kNonceLength + 1]) {
  UCHAR bytes[kNonceLength / 2];
  if (!hostRandom(bytes, sizeof bytes) && !systemRandom(bytes, sizeof bytes)) return false;
  static const wchar_t kDigits[] = L"0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    nonce[2 * i] = kDigits[bytes[i] >> 4];
    nonce[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  nonce[kNonceLength] = L'\0';
  return true;
}

bool requestPath(wchar_t (&path)[kPathCapacity], const wchar_t* folder, const wchar_t* nonce,
                 const wchar_t* extension) {
  const int written =
      _snwprintf(path, kPathCapacity, L"C:\\kelmar-input-source\\%ls\\%ls.%ls", folder, nonce, extension);
  if (written < 0 || static_cast<size_t>(written) >= kPathCapacity) {
    path[0] = L'\0';
    return false;
  }
  return true;
}

bool publishFile(const wchar_t* temporaryPath, const wchar_t* finalPath, const void* bytes, DWORD size, bool flush) {
  const HANDLE file = CreateFileW(temporaryPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool complete = WriteFile(file, bytes, size, &written, nullptr) && written == size;
  if (complete && flush) complete = FlushFileBuffers(file);
  CloseHandle(file);
  const bool moved = complete && MoveFileW(temporaryPath, finalPath);
  if (!moved) DeleteFileW(temporaryPath);
  return moved;
}

HANDLE openWhenPresent(const wchar_t* path, ULONGLONG deadline) {
  // Watched before the first look, so a name that appears after it signals the watch.
  HANDLE watch = INVALID_HANDLE_VALUE;
  const wchar_t* slash = std::wcsrchr(path, L'\\');
  wchar_t folder[kPathCapacity];
  if (slash && static_cast<size_t>(slash - path) < kPathCapacity) {
    const size_t length = static_cast<size_t>(slash - path);
    std::wmemcpy(folder, path, length);
    folder[length] = L'\0';
    watch = FindFirstChangeNotificationW(folder, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  }
  DWORD pause = kFirstPollPauseMs;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (;;) {
    if (GetTickCount64() >= deadline) break;
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    if (watch == INVALID_HANDLE_VALUE) {
      Sleep(pause);
    } else if (WaitForSingleObject(watch, pause) == WAIT_OBJECT_0 && !FindNextChangeNotification(watch)) {
      FindCloseChangeNotification(watch);
      watch = INVALID_HANDLE_VALUE;
    }
    pause = nextPollPause(pause);
  }
  // The watch stays open until the process ends. Under Wine, closing the last watch
  // of a folder holds the Wine server for about 15 ms (it waits on the kernel to drop
  // its inotify instance), and every process of the bottle waits with it: here that
  // would fall in the game's start, at the process's end it falls after the game.
  return file;
}

void reportResult(const char* mode, const char* result) {
  char line[96];
  const int length = std::snprintf(line, sizeof line, "kelmar:%s result=%s\n", mode, result);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof line) return;
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!error || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(error, line, static_cast<DWORD>(length), &written, nullptr);
}

void deleteQuietly(const wchar_t* path) { DeleteFileW(path); }

DWORD runChildProcess(const wchar_t* commandLine, const wchar_t* workingDirectory) {
  const size_t length = std::wcslen(commandLine);
  if (length >= sizeof gChildCommandLine / sizeof gChildCommandLine[0]) return kExitNotStarted;
  std::wmemcpy(gChildCommandLine, commandLine, length + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, gChildCommandLine, nullptr, nullptr, FALSE, 0, nullptr, workingDirectory, &startup,
                      &process)) {
    return kExitNotStarted;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) code = kExitNoExitCode;
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace kelmar::launchwrapper
