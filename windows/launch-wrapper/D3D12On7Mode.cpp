/*
 * Takes a command line apart, works out which Windows version its executable is shown, hashes the
 * library in a subfolder next to that executable, publishes a request and polls for an answer
 * until a deadline. A usable action word goes through applyGuardAction, which edits one registry
 * value and yields a result word for the receipt. The cleanup entry point checks a value name
 * handed to it and goes straight to the same function with "remove". Both entry points work in the
 * file-level buffers, so they must not run at the same time. In the prepare mode the registry is
 * written only after an answer that repeats the request's grant and nonce.
 */
#include "D3D12On7Mode.h"

#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "LaunchWrapper.h"
#include "RequestFiles.h"

// The SHA-256 of the one d3d12.dll build the guard may disable: the build setting the
// application is compiled with too (the fixture copy of the wrapper is built with a
// fixture's digest instead). Empty: no file is the known one.
#ifndef KELMAR_D3D12ON7_PINNED_SHA256
#error "KELMAR_D3D12ON7_PINNED_SHA256 must be defined by the build"
#endif

namespace kelmar::launchwrapper {
namespace {

constexpr size_t kLongPath = 32768;  // characters, terminator included
constexpr DWORD kAnswerWindowMs = 10000;
constexpr ULONGLONG kMaximumLibraryBytes = 16777216;
constexpr size_t kMessageCapacity = 0x20001;
// The flag digit and its line feed come on top: 131070 + 2 = 131072, one byte less than the 131073
// of kMessageCapacity. So the flag is appended later with no further length check.
constexpr size_t kMaximumBodyBeforeFlag = 131070;
constexpr const wchar_t* kFolder = L"d3d12on7-requests";
constexpr const wchar_t* kOverridesKey = L"Software\\Wine\\DllOverrides";
constexpr const char kPinned[] = KELMAR_D3D12ON7_PINNED_SHA256;

// Large buffers live here, not on the stack: the program has one thread.
wchar_t gWorkingDirectory[kLongPath];
wchar_t gExecutable[kLongPath];
wchar_t gLibrary[kLongPath];
wchar_t gValueName[kLongPath];
wchar_t gVersionKey[kLongPath];
wchar_t gFullPath[kLongPath];
// One UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair takes four for its two
// units), so a full path with its terminator fits.
char gUtf8[3 * kLongPath];

bool equalsIgnoringCase(const wchar_t* a, const wchar_t* b) { return _wcsicmp(a, b) == 0; }

// "1" for Windows 10 or later, "0" for a known older version, nothing for a name the
// guard does not know.
int windows10Flag(const wchar_t* name) {
  static const wchar_t* const kModern[] = {L"win10", L"win11"};
  static const wchar_t* const kOlder[] = {L"win20",   L"win30",     L"win31",    L"win95",   L"win98",
                                          L"winme",   L"nt351",     L"nt40",     L"win2000", L"win2k",
                                          L"nt2k",    L"nt2000",    L"winxp",    L"winxp64", L"win2003",
                                          L"win2k3",  L"vista",     L"winvista", L"win2008", L"win2k8",
                                          L"win2008r2", L"win2k8r2", L"win7",    L"win8",    L"win81"};
  for (const wchar_t* modern : kModern) {
    if (equalsIgnoringCase(name, modern)) return 1;
  }
  for (const wchar_t* older : kOlder) {
    if (equalsIgnoringCase(name, older)) return 0;
  }
  return -1;
}

enum class VersionRead { found, notFound, failed };

// A missing key and a missing value both count as notFound, which lets the caller look elsewhere.
// Another value type, or a name of more than 63 characters, is failed.
VersionRead readVersion(const wchar_t* subkey, wchar_t (&name)[64]) {
  DWORD size = sizeof name;  // 128 bytes with the terminator
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, subkey, L"Version", RRF_RT_REG_SZ, nullptr, name, &size);
  if (status == ERROR_SUCCESS) return VersionRead::found;
  if (status == ERROR_FILE_NOT_FOUND) return VersionRead::notFound;
  return VersionRead::failed;
}

// -1: the version cannot be told, and the mode ends.
int presentedWindows10(const wchar_t* fileName) {
  if (_snwprintf(gVersionKey, kLongPath, L"Software\\Wine\\AppDefaults\\%ls", fileName) < 0) return -1;
  wchar_t name[64] = {};
  VersionRead read = readVersion(gVersionKey, name);
  // Only a missing per-application value falls back to the general one. After a failed read the
  // fallback could report a version other than the one set for this executable.
  if (read == VersionRead::notFound) read = readVersion(L"Software\\Wine", name);
  if (read == VersionRead::failed) return -1;
  if (read == VersionRead::found) return windows10Flag(name);
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  // Neither key names a version, so the system is asked. RtlGetVersion is not subject to the
  // manifest-dependent answers of GetVersionEx, and ntdll.dll is in every process already, so
  // nothing has to be loaded or released.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return -1;
  const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!rtlGetVersion) return -1;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (rtlGetVersion(&version) != 0) return -1;
  // Windows 10 and 11 both report major version 10 and give 1; Windows 7 reports 6.1 and gives 0.
  return version.dwMajorVersion > 9 ? 1 : 0;
}

// The CNG hash functions, from bcrypt.dll loaded by this mode only: under Wine the
// library brings in the whole GnuTLS stack as it loads, which the start of a game in
// every other mode would pay for. From the system folder only, never the game's.
struct Hashing {
  decltype(&BCryptOpenAlgorithmProvider) openAlgorithm = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) closeAlgorithm = nullptr;
  decltype(&BCryptCreateHash) createHash = nullptr;
  decltype(&BCryptHashData) hashData = nullptr;
  decltype(&BCryptFinishHash) finishHash = nullptr;
  decltype(&BCryptDestroyHash) destroyHash = nullptr;
};

// An export that cannot be found leaves the pointer null; hashing() tests all six before it hands
// the table out.
template <class Function>
void bind(HMODULE library, const char* name, Function& function) {
  // Through the generic function type, the one cast between function types that
  // carries no warning.
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// Loads once and returns the table, or null when the library or one of its functions is
// unavailable. The library stays loaded, because the static pointers are used until the process
// ends.
const Hashing* hashing() {
  static Hashing functions;
  static bool loaded = false;
  if (!loaded) {
    // Set before the attempt, so a failed load is not tried again on the next call.
    loaded = true;
    if (const HMODULE library = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      bind(library, "BCryptOpenAlgorithmProvider", functions.openAlgorithm);
      bind(library, "BCryptCloseAlgorithmProvider", functions.closeAlgorithm);
      bind(library, "BCryptCreateHash", functions.createHash);
      bind(library, "BCryptHashData", functions.hashData);
      bind(library, "BCryptFinishHash", functions.finishHash);
      bind(library, "BCryptDestroyHash", functions.destroyHash);
    }
  }
  const bool complete = functions.openAlgorithm && functions.closeAlgorithm && functions.createHash &&
                        functions.hashData && functions.finishHash && functions.destroyHash;
  return complete ? &functions : nullptr;
}

// SHA-256 of a file of 1 byte to 16 MiB as 64 lower-case hex characters.
bool sha256File(const wchar_t* path, char (&hex)[65]) {
  // Sharing for reading only: the open fails while another handle has write access, and the
  // contents cannot be opened for writing until the hash is done.
  const HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Most games carry no such library: the hashes load only for one that does.
  const Hashing* cng = hashing();
  if (!cng) {
    CloseHandle(file);
    return false;
  }
  bool ok = false;
  LARGE_INTEGER size{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Each step runs only after the one before it succeeded, so a handle that was not opened is
  // still null when the cleanup below tests it.
  if (GetFileSizeEx(file, &size) && size.QuadPart >= 1 && static_cast<ULONGLONG>(size.QuadPart) <= kMaximumLibraryBytes &&
      BCRYPT_SUCCESS(cng->openAlgorithm(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(cng->createHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    static UCHAR chunk[16384];
    ULONGLONG total = 0;
    ok = true;
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file, chunk, sizeof chunk, &read, nullptr)) {
        ok = false;
        break;
      }
      if (read == 0) break;
      total += read;
      // The limit is applied again to the bytes actually read, so it does not depend on the size
      // reported earlier.
      if (total > kMaximumLibraryBytes || !BCRYPT_SUCCESS(cng->hashData(hash, chunk, read, 0))) {
        ok = false;
        break;
      }
    }
    UCHAR digest[32];
    if (ok && total >= 1 && BCRYPT_SUCCESS(cng->finishHash(hash, digest, sizeof digest, 0))) {
      static const char kDigits[] = "0123456789abcdef";
      for (size_t i = 0; i < sizeof digest; ++i) {
        // High half first: the byte 0xa7 becomes "a7". The digits must be lower case, since the
        // digest is compared with strcmp. `hex` is filled only on success.
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
      }
      hex[64] = '\0';
    } else {
      ok = false;
    }
  }
  if (hash) cng->destroyHash(hash);
  if (algorithm) cng->closeAlgorithm(algorithm, 0);
  CloseHandle(file);
  return ok;
}

// Classifies the override as "absent", "disabled", "other" or "error". The word goes into the
// request and also decides what applyGuardAction may do, so changing one affects both.
const char* overrideState(const wchar_t* valueName) {
  // Four bytes are enough to recognise an empty string, which is a two-byte terminator. A longer
  // value gives ERROR_MORE_DATA and is "other" without being read; a one-letter string fills the
  // four bytes and fails the size test.
  BYTE data[4];
  DWORD size = sizeof data;
  DWORD type = 0;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, kOverridesKey, valueName, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size);
  if (status == ERROR_FILE_NOT_FOUND) return "absent";
  if (status == ERROR_MORE_DATA) return "other";
  if (status != ERROR_SUCCESS) return "error";
  if (type == REG_SZ && size == 2 && data[0] == 0 && data[1] == 0) return "disabled";
  return "other";
}

// Checks the current state, makes the change, then reads the state back and returns the result
// word. "remove" looks at neither `library` nor `digest`, so both may be null for it; "add" needs
// both.
const char* applyGuardAction(const char* action, const wchar_t* library, const wchar_t* valueName,
                             const char* digest) {
  if (std::strcmp(action, "add") == 0) {
    if (std::strcmp(digest, kPinned) != 0 || kPinned[0] == '\0') return "unchanged";
    char fresh[65];
    // The file is hashed again because seconds may have passed while the answer was awaited.
    // Without this the override could be set for a file other than the one reported.
    if (!sha256File(library, fresh) || std::strcmp(fresh, digest) != 0) return "unchanged";
    const char* state = overrideState(valueName);
    // Any value already there is left alone, even one that disables the library already: that is a
    // "conflict", not "added".
    if (std::strcmp(state, "absent") != 0) return std::strcmp(state, "error") == 0 ? "failed" : "conflict";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kOverridesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return "failed";
    }
    // Two zero bytes, the terminator alone: exactly what overrideState calls "disabled".
    const wchar_t empty[1] = {L'\0'};
    const LSTATUS set = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty);
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) return "failed";
    // The result comes from what the registry now holds, so a different value written in the
    // meantime is reported as "conflict".
    state = overrideState(valueName);
    if (std::strcmp(state, "disabled") == 0) return "added";
    return std::strcmp(state, "error") == 0 ? "failed" : "conflict";
  }
  if (std::strcmp(action, "remove") == 0) {
    const char* state = overrideState(valueName);
    // Only the exact value that "add" writes is deleted. A setting such as "native" under the same
    // name stays and gives "conflict", and so does a missing value.
    if (std::strcmp(state, "disabled") != 0) return std::strcmp(state, "error") == 0 ? "failed" : "conflict";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kOverridesKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return "failed";
    const LSTATUS deleted = RegDeleteValueW(key, valueName);
    RegCloseKey(key);
    if (deleted != ERROR_SUCCESS) return "failed";
    state = overrideState(valueName);
    if (std::strcmp(state, "absent") == 0) return "removed";
    return std::strcmp(state, "error") == 0 ? "failed" : "conflict";
  }
  return "pass";
}

// Strict UTF-16 to UTF-8 of one path, appended with a line feed. False when it does not
// convert, holds a line break, or does not fit.
bool appendPathLine(char* buffer, size_t& length, const wchar_t* path) {
  // The request is read line by line, so a line break inside a path would shift every field after
  // it.
  if (std::wcspbrk(path, L"\r\n")) return false;
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, gUtf8, sizeof gUtf8, nullptr, nullptr);
  if (bytes <= 0) return false;
  const size_t count = static_cast<size_t>(bytes) - 1;  // without the terminator
  // The 1 is the line feed. On each refusal `buffer` and `length` are still as they were.
  if (length + count + 1 > kMaximumBodyBeforeFlag) return false;
  std::memcpy(buffer + length, gUtf8, count);
  length += count;
  buffer[length++] = '\n';
  return true;
}

// The action word of a usable answer, or nothing.
const char* readAnswer(HANDLE file, const char* grant, const char* nonce) {
  static char answer[160];
  LARGE_INTEGER size{};
  DWORD read = 0;
  // At most 159 bytes, which leaves the last of the 160 for the terminator added below.
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 1 || size.QuadPart > 159) return nullptr;
  if (!ReadFile(file, answer, static_cast<DWORD>(size.QuadPart), &read, nullptr) || read != size.QuadPart) return nullptr;
  // With a NUL inside, the string comparisons below would stop early and accept "pass\n" followed
  // by other bytes.
  if (std::memchr(answer, '\0', read)) return nullptr;
  answer[read] = '\0';
  char expected[100];
  const int head = std::snprintf(expected, sizeof expected, "%s\n%s\n", grant, nonce);
  // The answer must repeat the grant and nonce of this request and go on after them; an answer to
  // another request is refused here.
  if (head <= 0 || read <= static_cast<DWORD>(head) || std::strncmp(answer, expected, head) != 0) return nullptr;
  const char* rest = answer + head;
  // The whole remainder must match, so "add\r\n" or a second line is no answer. The literals
  // returned do not point into the static buffer.
  if (std::strcmp(rest, "add\n") == 0) return "add";
  if (std::strcmp(rest, "remove\n") == 0) return "remove";
  if (std::strcmp(rest, "pass\n") == 0) return "pass";
  return nullptr;
}

// Keeps the low byte of each character, so it suits ASCII text only. The result is cut to capacity
// - 1 characters and terminated; `capacity` must be at least 1.
void narrow(const wchar_t* wide, char* out, size_t capacity) {
  size_t i = 0;
  for (; wide[i] && i + 1 < capacity; ++i) out[i] = static_cast<char>(wide[i]);
  out[i] = '\0';
}

}  // namespace

DWORD runD3D12On7PrepareMode(const wchar_t* commandLine) {
  if (!commandLine || !*commandLine) return kExitRefusedCommandLine;
  const DWORD directoryLength = GetCurrentDirectoryW(kLongPath, gWorkingDirectory);
  // When the buffer is too small the call returns the size it needs, which the upper bound
  // catches.
  if (directoryLength < 1 || directoryLength > kLongPath - 1) return kExitRefusedCommandLine;
  // The answer window counts from here, so the time spent on hashing and publishing is taken out
  // of the ten seconds.
  const ULONGLONG t0 = GetTickCount64();

  // The executable: the quoted first token, or everything up to the first blank or tab.
  const wchar_t* start = commandLine;
  const wchar_t* end = nullptr;
  if (*start == L'"') {
    ++start;
    end = std::wcschr(start, L'"');
    if (!end) return 0;
  } else {
    end = start;
    while (*end && *end != L' ' && *end != L'\t') ++end;
    if (end == start) return 0;
  }
  const size_t executableLength = static_cast<size_t>(end - start);
  if (executableLength > kLongPath - 1 || std::wcspbrk(commandLine, L"\r\n")) return 0;
  std::wmemcpy(gExecutable, start, executableLength);
  gExecutable[executableLength] = L'\0';

  const wchar_t* lastSeparator = std::wcsrchr(gExecutable, L'\\');
  if (!lastSeparator) return 0;
  const wchar_t* fileName = lastSeparator + 1;
  // The AppDefaults prefix is 26 characters long, so the 32 reserved here let the key and its
  // terminator fit gVersionKey.
  if (std::wcslen(fileName) + 32 > kLongPath - 1) return 0;
  const int windows10 = presentedWindows10(fileName);
  if (windows10 < 0) return 0;

  // Only a path with a drive and a root goes on; a network path such as \\server\share does not.
  // The length test comes first because the others read indexes 1 and 2.
  if (executableLength < 3 || gExecutable[1] != L':' || gExecutable[2] != L'\\') return 0;
  const size_t folderLength = static_cast<size_t>(lastSeparator - gExecutable) + 1;
  static const wchar_t kLibraryTail[] = L"12on7\\d3d12.dll";
  const size_t tailLength = sizeof kLibraryTail / sizeof kLibraryTail[0] - 1;
  if (folderLength + tailLength > kLongPath - 1) return 0;
  std::wmemcpy(gLibrary, gExecutable, folderLength);
  std::wmemcpy(gLibrary + folderLength, kLibraryTail, tailLength + 1);
  const size_t libraryLength = folderLength + tailLength;
  // The value name is the library's path without ".dll": in the example the first 16 characters,
  // C:\G\12on7\d3d12.
  std::wmemcpy(gValueName, gLibrary, libraryLength - 4);
  gValueName[libraryLength - 4] = L'\0';

  wchar_t grant[kGrantLength + 1];
  wchar_t steamAppId[kSteamAppIdCapacity];
  if (!readGrant(grant) || !readSteamAppId(steamAppId) || !fullAppIdCheck(steamAppId)) return 0;

  char digest[65];
  if (!sha256File(gLibrary, digest)) return 0;  // a game without the library asks nothing

  wchar_t nonce[kNonceLength + 1];
  wchar_t temporaryPath[kPathCapacity], requestFile[kPathCapacity], answerFile[kPathCapacity], receiptFile[kPathCapacity];
  if (!makeNonce(nonce) || !requestPath(temporaryPath, kFolder, nonce, L"tmp") ||
      !requestPath(requestFile, kFolder, nonce, L"req") || !requestPath(answerFile, kFolder, nonce, L"ack") ||
      !requestPath(receiptFile, kFolder, nonce, L"done")) {
    return 0;
  }
  // Holds the request first and the receipt later. Each return from here on has to free it.
  char* message = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kMessageCapacity));
  if (!message) return 0;

  const char* state = overrideState(gValueName);
  size_t length = 0;
  // Five lines, followed by three paths and the version flag. The paths go through appendPathLine
  // because %ls converts by the C locale and not strictly to UTF-8.
  const int head = std::snprintf(message, kMessageCapacity, "%ls\n%ls\n%ls\n%s\n%s\n", grant, nonce, steamAppId, digest, state);
  // snprintf returns the length the full text would have had, so a text that was cut is caught
  // here.
  bool built = head > 0 && static_cast<size_t>(head) <= kMaximumBodyBeforeFlag;
  if (built) length = static_cast<size_t>(head);
  built = built && appendPathLine(message, length, gExecutable) && appendPathLine(message, length, gWorkingDirectory) &&
          appendPathLine(message, length, gLibrary);
  if (!built) {
    HeapFree(GetProcessHeap(), 0, message);
    return 0;
  }
  message[length++] = windows10 ? '1' : '0';
  message[length++] = '\n';
  if (!publishFile(temporaryPath, requestFile, message, static_cast<DWORD>(length), true)) {
    HeapFree(GetProcessHeap(), 0, message);
    return 0;
  }

  char grantText[kGrantLength + 1];
  char nonceText[kNonceLength + 1];
  narrow(grant, grantText, sizeof grantText);
  narrow(nonce, nonceText, sizeof nonceText);
  const char* result = "timeout";
  const HANDLE answer = openWhenPresent(answerFile, t0 + kAnswerWindowMs);
  if (answer != INVALID_HANDLE_VALUE) {
    const char* action = readAnswer(answer, grantText, nonceText);
    CloseHandle(answer);
    // An answer read after the deadline is dropped. It leaves "timeout" as the result, and so does
    // an answer that cannot be used.
    if (action && GetTickCount64() < t0 + kAnswerWindowMs) {
      // On a presented version before Windows 10 an "add" changes nothing; "remove" is still
      // carried out there.
      result = std::strcmp(action, "add") == 0 && !windows10 ? "unchanged"
                                                              : applyGuardAction(action, gLibrary, gValueName, digest);
    }
  }
  deleteQuietly(requestFile);
  deleteQuietly(answerFile);
  const int receiptLength = std::snprintf(message, kMessageCapacity, "%ls\n%ls\n%s\n", grant, nonce, result);
  if (receiptLength > 0) publishFile(temporaryPath, receiptFile, message, static_cast<DWORD>(receiptLength), true);
  HeapFree(GetProcessHeap(), 0, message);
  reportResult("d3d12on7 guard", result);
  return 0;
}

// Returns 0 when the override was removed, 2 on a conflict, 3 on a registry failure, and the
// refusal code for a name that does not pass the checks. No registry access happens before all of
// them pass.
DWORD runD3D12On7CleanupMode(const wchar_t* arguments) {
  size_t length = arguments ? std::wcslen(arguments) : 0;
  if (length > kLongPath - 1) return kExitRefusedCommandLine;
  std::wmemcpy(gValueName, arguments ? arguments : L"", length + 1);
  // One pair of enclosing quotes is dropped. The length test keeps a single quote character from
  // counting as both ends.
  if (length > 1 && gValueName[0] == L'"' && gValueName[length - 1] == L'"') {
    std::wmemmove(gValueName, gValueName + 1, length - 2);
    length -= 2;
    gValueName[length] = L'\0';
  }
  static const wchar_t kTail[] = L"\\12on7\\d3d12";
  const size_t tailLength = sizeof kTail / sizeof kTail[0] - 1;
  // Also keeps the fixed indexes and the subtraction for the tail below within the text.
  if (length < tailLength + 3) return kExitRefusedCommandLine;
  // iswalpha may accept letters outside ASCII, which are no drive letters; hence the second test.
  if (!std::iswalpha(gValueName[0]) || gValueName[0] > 0x7f || gValueName[1] != L':' || gValueName[2] != L'\\') {
    return kExitRefusedCommandLine;
  }
  if (std::wcschr(gValueName + 2, L':') || std::wcspbrk(gValueName, L"\"\r\n")) return kExitRefusedCommandLine;
  if (_wcsicmp(gValueName + length - tailLength, kTail) != 0) return kExitRefusedCommandLine;
  // Resolves the name as text, whether or not the file exists. A name that changes is refused:
  // C:\G\..\H\12on7\d3d12 becomes C:\H\12on7\d3d12, and forward slashes become backslashes.
  const DWORD full = GetFullPathNameW(gValueName, kLongPath, gFullPath, nullptr);
  if (full < 1 || full > kLongPath - 1 || _wcsicmp(gFullPath, gValueName) != 0) return kExitRefusedCommandLine;
  const char* result = applyGuardAction("remove", nullptr, gValueName, nullptr);
  if (std::strcmp(result, "removed") == 0) return 0;
  if (std::strcmp(result, "conflict") == 0) return 2;
  return 3;
}

}  // namespace kelmar::launchwrapper
