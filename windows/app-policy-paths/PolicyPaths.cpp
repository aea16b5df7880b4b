// kelmar-app-policy-paths <table file>
//
// Makes HKCU\Software\Kelmar\AppPolicyPaths\Paths (REG_MULTI_SZ) hold exactly the bytes
// of the table file, or removes the value when the file is empty, and confirms the
// result by reading it back. The registry is changed at most once, and only after the
// file passed every check. Messages go to standard error; exit statuses: 0 the registry
// holds the table, 2 usage or bad input, 3 read failure, 4 write or delete failure,
// 5 not confirmed.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr DWORD kMaximumTable = 1048576;
constexpr wchar_t kKey[] = L"Software\\Kelmar\\AppPolicyPaths";
constexpr wchar_t kValue[] = L"Paths";

enum class Match { matches, differs, readFailed };

BYTE* g_registryBuffer = nullptr;

void say(const char* line) { fprintf(stderr, "%s\n", line); }

Match registryTableMatches(const BYTE* table, DWORD length) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return length == 0 ? Match::matches : Match::differs;
  if (status != ERROR_SUCCESS) {
    fprintf(stderr, "paths: read failed (%ld)\n", status);
    return Match::readFailed;
  }
  DWORD type = 0;
  DWORD size = kMaximumTable;
  status = RegQueryValueExW(key, kValue, nullptr, &type, g_registryBuffer, &size);
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return length == 0 ? Match::matches : Match::differs;
  if (status == ERROR_MORE_DATA) return Match::differs;
  if (status != ERROR_SUCCESS) {
    fprintf(stderr, "paths: read failed (%ld)\n", status);
    return Match::readFailed;
  }
  if (length == 0) return Match::differs;  // the value exists, the table is empty
  if (type != REG_MULTI_SZ || size != length) return Match::differs;
  return memcmp(g_registryBuffer, table, length) == 0 ? Match::matches : Match::differs;
}

// One or more non-empty UTF-16 strings, each closed by a NUL, then one more NUL.
bool wellFormed(const BYTE* bytes, DWORD length) {
  if (length % 2 != 0 || length < 6) return false;
  const DWORD units = length / 2;
  bool previousNul = true;  // a table may not open with a NUL
  for (DWORD i = 0; i < units; ++i) {
    const wchar_t unit = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    const bool nul = unit == 0;
    if (nul && previousNul) return i == units - 1;
    previousNul = nul;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stderr), _O_BINARY);  // each line ends with a line feed alone
  if (argc != 2) {
    say("paths: usage: kelmar-app-policy-paths <table file>");
    return 2;
  }
  HANDLE heap = GetProcessHeap();
  BYTE* table = static_cast<BYTE*>(HeapAlloc(heap, 0, kMaximumTable + 1));
  g_registryBuffer = static_cast<BYTE*>(HeapAlloc(heap, 0, kMaximumTable));
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool good = table && g_registryBuffer && file != INVALID_HANDLE_VALUE;
  DWORD length = 0;
  while (good) {
    DWORD got = 0;
    if (!ReadFile(file, table + length, kMaximumTable + 1 - length, &got, nullptr)) {
      good = false;
      break;
    }
    if (got == 0) break;
    length += got;
    if (length > kMaximumTable) break;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!good || length > kMaximumTable || (length != 0 && !wellFormed(table, length))) {
    say("paths: bad input");
    return 2;
  }

  const Match before = registryTableMatches(table, length);
  if (before == Match::readFailed) return 3;
  if (before == Match::matches) {
    say(length != 0 ? "paths: unchanged" : "paths: absent");
    return 0;
  }

  HKEY key = nullptr;
  if (length != 0) {
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                  &key, nullptr);
    if (status == ERROR_SUCCESS) {
      status = RegSetValueExW(key, kValue, 0, REG_MULTI_SZ, table, length);
      RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
      fprintf(stderr, "paths: %s failed (%ld)\n", "write", status);
      return 4;
    }
  } else {
    LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) {
      status = RegDeleteValueW(key, kValue);
      RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      fprintf(stderr, "paths: %s failed (%ld)\n", "delete", status);
      return 4;
    }
  }

  const Match after = registryTableMatches(table, length);
  if (after == Match::readFailed) return 3;
  if (after == Match::differs) {
    say("paths: not confirmed");
    return 5;
  }
  say(length != 0 ? "paths: written" : "paths: deleted");
  return 0;
}
