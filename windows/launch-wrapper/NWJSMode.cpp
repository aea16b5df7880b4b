// The NW.js mode. The explicit form fails closed: without a valid "ok" the game does
// not start. The automatic form stands in front of every process the Wine runtime
// routes to it, so until its request is published it falls back to running the
// command unchanged; after that it fails closed too.
#include "NWJSMode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "LaunchWrapper.h"
#include "RequestFiles.h"

namespace kelmar::launchwrapper {
namespace {

// Milliseconds, counted on the tick clock from just after the request is published, not from the
// wrapper's start.
constexpr ULONGLONG kNWJSAnswerTimeoutMs = 45000;
// One byte above the largest message: the same buffer holds the request and later the answer, and
// readAnswer writes a terminator at index 0x20000 when an answer has the full size.
constexpr DWORD kMessageCapacity = 0x20001;
constexpr DWORD kMaximumMessage = 0x20000;
// The limit leaves out the body's last line feed, and "automatic\n" adds 10 bytes: 0x1FFF5 + 1 +
// 10 = 0x20000, so an automatic request ends exactly at kMaximumMessage at the longest.
constexpr DWORD kMaximumAutomaticBodyBeforeMarker = 0x1FFF5;
constexpr DWORD kMaximumFlagText = 1023;
constexpr size_t kLongTextCapacity = 32768;  // characters, terminator included
constexpr wchar_t kManagedRoot[] = L"C:\\kelmar-managed-nwjs\\";
constexpr wchar_t kManagedProgram[] = L"\\nw.exe";

// Each of these takes 64 KB, too much to put several on the stack. They are shared by the whole
// process, which works because one process handles one request.
wchar_t gWorkingDirectory[kLongTextCapacity];
wchar_t gManagedProgram[kLongTextCapacity];
wchar_t gManagedCommandLine[kLongTextCapacity];
wchar_t gManagedDirectory[kLongTextCapacity];
wchar_t gFlaggedCommandLine[kLongTextCapacity];

// A non-zero decimal number at `cursor` that fits 64 bits; the cursor moves past it.
bool parseNumber(const wchar_t*& cursor, unsigned long long& value) {
  if (*cursor < L'0' || *cursor > L'9') return false;
  unsigned long long result = 0;
  for (; *cursor >= L'0' && *cursor <= L'9'; ++cursor) {
    const unsigned digit = static_cast<unsigned>(*cursor - L'0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With result
    // 1844674407370955161, a digit 5 gives the largest 64-bit value and passes, while a 6 lowers
    // the bound to ...160 and is refused.
    if (result > (~0ULL - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return value != 0;
}

// The Windows Steam client's active user; 0 when it cannot be read as a DWORD.
DWORD readActiveUser(bool* readable = nullptr) {
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam\\ActiveProcess", L"ActiveUser",
                                      RRF_RT_REG_DWORD, nullptr, &value, &size);
  // Tells a stored 0 apart from a value that could not be read; the return value is 0 for both.
  if (readable) *readable = status == ERROR_SUCCESS;
  return status == ERROR_SUCCESS ? value : 0;
}

// Requests and answers are split into lines by line feeds, so a break inside a path or command
// would shift the fields after it.
bool holdsLineBreak(const wchar_t* text) { return std::wcspbrk(text, L"\r\n") != nullptr; }

// Appends `text` as strict UTF-8 and a line feed; false when it cannot be converted or
// does not fit before `limit`.
bool appendUTF8Line(char* buffer, DWORD& size, DWORD limit, const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  // The explicit length keeps the terminator out of the count. A lone surrogate makes the call
  // fail, and so does an empty text, so an empty line is refused here.
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
  // The subtraction is unsigned, so callers must pass a `size` no greater than `limit`. The 1 is
  // the line feed.
  if (needed <= 0 || static_cast<DWORD>(needed) + 1 > limit - size) return false;
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, buffer + size, needed, nullptr, nullptr);
  size += static_cast<DWORD>(needed);
  buffer[size++] = '\n';
  return true;
}

// `length` bytes of strict UTF-8 into a terminated buffer of 32768 characters.
bool fromUTF8(const char* bytes, int length, wchar_t (&out)[kLongTextCapacity]) {
  // MultiByteToWideChar treats a length of 0 as an error, so an empty line is handled apart.
  if (length == 0) {
    out[0] = L'\0';
    return true;
  }
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, length, nullptr, 0);
  if (needed <= 0 || static_cast<size_t>(needed) >= kLongTextCapacity) return false;
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, length, out, needed);
  out[needed] = L'\0';
  return true;
}

// The whole acknowledgement, 4 to 0x20000 bytes, into `buffer`; 0 when it is not
// usable.
DWORD readAnswer(HANDLE answer, char* buffer) {
  LARGE_INTEGER size{};
  // The size is checked before the read, as `buffer` must hold it plus a terminator. A three-byte
  // answer such as "no\n" gives 0 too, which the caller turns into the same refusal.
  if (!GetFileSizeEx(answer, &size) || size.QuadPart < 4 || size.QuadPart > kMaximumMessage) return 0;
  const DWORD expected = static_cast<DWORD>(size.QuadPart);
  DWORD read = 0;
  if (!ReadFile(answer, buffer, expected, &read, nullptr) || read != expected) return 0;
  // One byte more would mean the file grew after its size was taken.
  char extra = 0;
  DWORD more = 0;
  if (ReadFile(answer, &extra, 1, &more, nullptr) && more != 0) return 0;
  buffer[read] = '\0';
  return read;
}

// Quotes are left out, so the flags cannot open a quoted stretch that swallows the game's own
// arguments; line breaks, backslashes and non-ASCII bytes are left out too.
bool isFlagCharacter(char c) {
  return c == ' ' || c == ',' || c == '-' || c == '=' || c == '_' || (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Runs the command with the flags after its program token, or unchanged when the flag
// text is invalid, the token has no closing quote, or the new line does not fit.
DWORD runFlagged(const wchar_t* command, const wchar_t* workingDirectory, const char* answer, DWORD size) {
  // The 7 bytes are "flags\n" and the closing line feed. "flags\n--a\n" has 10 bytes, so n is 3
  // and the text starts at index 6.
  const DWORD n = size >= 7 ? size - 7 : 0;
  bool valid = size >= 8 && answer[size - 1] == '\n' && n <= kMaximumFlagText;
  for (DWORD i = 0; valid && i < n; ++i) valid = isFlagCharacter(answer[6 + i]);
  if (!valid) return runChildProcess(command, workingDirectory);

  // Finds the end of the program token: after the closing quote if it starts with one, otherwise
  // at the first space or tab. Backslashes do not escape a quote here.
  const wchar_t* end = command;
  while (*end == L' ' || *end == L'\t') ++end;
  if (*end == L'"') {
    const wchar_t* closing = std::wcschr(end + 1, L'"');
    if (!closing) return runChildProcess(command, workingDirectory);
    end = closing + 1;
  } else {
    while (*end && *end != L' ' && *end != L'\t') ++end;
  }
  const size_t head = static_cast<size_t>(end - command);
  const size_t rest = std::wcslen(end);
  // Counts the inserted space and keeps one character for the terminator.
  if (head + 1 + n + rest > kLongTextCapacity - 1) return runChildProcess(command, workingDirectory);
  wchar_t* out = gFlaggedCommandLine;
  std::wmemcpy(out, command, head);
  out += head;
  *out++ = L' ';
  for (DWORD i = 0; i < n; ++i) *out++ = static_cast<wchar_t>(answer[6 + i]);
  // `rest` starts with the blank that followed the program, so no second space is added, and the
  // extra character copied is the terminator. `"C:\g\Game.exe" --x` with `--a` becomes
  // `"C:\g\Game.exe" --a --x`.
  std::wmemcpy(out, end, rest + 1);
  return runChildProcess(gFlaggedCommandLine, workingDirectory);
}

// Ordinal comparison does not depend on the user's locale. Both texts must have at least `length`
// characters.
bool equalsIgnoringCase(const wchar_t* a, const wchar_t* b, size_t length) {
  return CompareStringOrdinal(a, static_cast<int>(length), b, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// C:\kelmar-managed-nwjs\<folder>\nw.exe, the folder a single name.
bool isManagedProgram(const wchar_t* program) {
  const size_t rootLength = std::wcslen(kManagedRoot);
  const size_t length = std::wcslen(program);
  if (length <= rootLength || !equalsIgnoringCase(program, kManagedRoot, rootLength)) return false;
  const wchar_t* folder = program + rootLength;
  if (std::wcsstr(folder, L"..") || std::wcspbrk(folder, L"/:")) return false;
  const wchar_t* backslash = std::wcschr(folder, L'\\');
  if (!backslash || backslash == folder) return false;
  const size_t tail = std::wcslen(backslash);
  // The first backslash after the folder must begin the exact tail, which rules out deeper paths:
  // for `a\b\nw.exe` the tail is `\b\nw.exe`, 9 characters instead of 7.
  return tail == std::wcslen(kManagedProgram) && equalsIgnoringCase(backslash, kManagedProgram, tail);
}

// Starts the managed program of an "ok" answer and leaves the receipt.
DWORD runManaged(const char* answer, DWORD size, DWORD account, const wchar_t* grant, const wchar_t* nonce,
                 const wchar_t* temporaryFile, const wchar_t* receiptFile) {
  // The final line feed guarantees that the memchr in the loop below finds one for every line. A
  // NUL byte would cut a converted string short, so it is refused.
  if (size <= 4 || answer[size - 1] != '\n' || std::memchr(answer, '\0', size)) return kExitNoAnswer;
  // "ok\n" <program> "\n" <command line> "\n" [<working directory> "\n"]
  const char* lines[3] = {};
  int lengths[3] = {};
  int count = 0;
  for (const char* cursor = answer + 3; cursor < answer + size;) {
    const char* feed = static_cast<const char*>(std::memchr(cursor, '\n', static_cast<size_t>(answer + size - cursor)));
    // Bytes remain after three complete lines, so the answer has a fourth line and is refused
    // whole.
    if (count == 3) return kExitNoAnswer;
    lines[count] = cursor;
    lengths[count] = static_cast<int>(feed - cursor);
    ++count;
    cursor = feed + 1;
  }
  if (count < 2) return kExitNoAnswer;
  if (!fromUTF8(lines[0], lengths[0], gManagedProgram) || !fromUTF8(lines[1], lengths[1], gManagedCommandLine)) {
    return kExitNoAnswer;
  }
  const bool hasDirectory = count == 3;
  if (hasDirectory && (lengths[2] == 0 || !fromUTF8(lines[2], lengths[2], gManagedDirectory))) return kExitNoAnswer;
  if (!isManagedProgram(gManagedProgram) || holdsLineBreak(gManagedProgram) || holdsLineBreak(gManagedCommandLine)) {
    return kExitNoAnswer;
  }

  // These values stand when the account no longer matches or the process cannot be created; a
  // receipt is attempted in those cases too.
  const char* result = "launch_failed";
  DWORD code = kExitNotStarted;
  bool readable = false;
  // Read again because the user may have changed during the wait for the answer. `readable`
  // matters in the automatic form: its account may be 0, which an unreadable value would otherwise
  // match.
  const DWORD activeUser = readActiveUser(&readable);
  if (readable && activeUser == account) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The program is passed separately, so Windows does not search the command line for it. The
    // command line must be a writable buffer, as CreateProcessW may modify it.
    if (CreateProcessW(gManagedProgram, gManagedCommandLine, nullptr, nullptr, FALSE, 0, nullptr,
                       hasDirectory ? gManagedDirectory : nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      WaitForSingleObject(process.hProcess, INFINITE);
      if (!GetExitCodeProcess(process.hProcess, &code)) code = kExitNotStarted;
      CloseHandle(process.hProcess);
      result = "child_exit";
    }
  }

  char receipt[160];
  // At most 123 bytes: 64 for the grant, 32 for the nonce, 13 for "launch_failed", 10 digits and
  // four line feeds.
  const int length = std::snprintf(receipt, sizeof receipt, "%ls\n%ls\n%s\n%lu\n", grant, nonce, result,
                                   static_cast<unsigned long>(code));
  if (length > 0 && static_cast<size_t>(length) < sizeof receipt) {
    // The .tmp name is free again because publishing the request moved that file away. A failed
    // receipt does not change the returned status.
    publishFile(temporaryFile, receiptFile, receipt, static_cast<DWORD>(length), false);
  }
  return code;
}

}  // namespace

DWORD runNWJSMode(const wchar_t* arguments) {
  bool automatic = false;
  const wchar_t* command = nullptr;
  unsigned long long appID = 0;
  unsigned long long account = 0;
  if (std::wcsncmp(arguments, L"nwjs-auto -- ", 13) == 0) {
    automatic = true;
    command = arguments + 13;
  } else if (std::wcsncmp(arguments, L"nwjs --appid ", 13) == 0) {
    const wchar_t* cursor = arguments + 13;
    if (!parseNumber(cursor, appID) || std::wcsncmp(cursor, L" --account ", 11) != 0) return kExitRefusedCommandLine;
    cursor += 11;
    if (!parseNumber(cursor, account) || std::wcsncmp(cursor, L" -- ", 4) != 0) return kExitRefusedCommandLine;
    command = cursor + 4;
  } else {
    return kExitRefusedCommandLine;
  }
  if (*command == L'\0') return kExitRefusedCommandLine;

  wchar_t grant[kGrantLength + 1];
  unsigned long long steamAppID = 0;
  wchar_t steamAppIdText[kSteamAppIdCapacity];
  // Comes before any fallback, so the automatic form also ends with 121 here and does not run the
  // command.
  if (!readGrant(grant) || !readSteamAppId(steamAppIdText) || !fullAppIdCheck(steamAppIdText, &steamAppID))
    return kExitNotAuthorised;
  if (!automatic && appID != steamAppID) return kExitNotAuthorised;
  appID = steamAppID;

  const DWORD activeUser = readActiveUser();
  // parseNumber refuses 0, so an explicit account cannot match the 0 that stands for an unreadable
  // user.
  if (!automatic && account != activeUser) return kExitNotAuthorised;
  if (automatic) account = activeUser;

  const DWORD directoryLength = GetCurrentDirectoryW(kLongTextCapacity, gWorkingDirectory);
  // When the folder does not fit, the call returns the size it needs, hence the upper check. The
  // fallback passes null because the buffer may be unusable; the child then inherits the current
  // folder.
  if (directoryLength == 0 || directoryLength >= kLongTextCapacity || holdsLineBreak(gWorkingDirectory) ||
      holdsLineBreak(command)) {
    return automatic ? runChildProcess(command, nullptr) : kExitRefusedCommandLine;
  }

  wchar_t nonce[kNonceLength + 1];
  wchar_t temporaryFile[kPathCapacity], requestFile[kPathCapacity], answerFile[kPathCapacity],
      receiptFile[kPathCapacity];
  char* buffer = nullptr;
  // One nonce names all four files, which ties the answer and receipt to this request.
  if (makeNonce(nonce) && requestPath(temporaryFile, L"nwjs-requests", nonce, L"tmp") &&
      requestPath(requestFile, L"nwjs-requests", nonce, L"req") &&
      requestPath(answerFile, L"nwjs-requests", nonce, L"ack") &&
      requestPath(receiptFile, L"nwjs-requests", nonce, L"done")) {
    buffer = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kMessageCapacity));
  }
  if (!buffer) return automatic ? runChildProcess(command, gWorkingDirectory) : kExitNoNonce;

  const int head = std::snprintf(buffer, kMessageCapacity, "%ls\n%llu\n%ls\n%llu\n%lu\n", grant, appID, nonce,
                                 account, static_cast<unsigned long>(activeUser));
  DWORD size = head > 0 ? static_cast<DWORD>(head) : 0;
  const DWORD limit = automatic ? kMaximumAutomaticBodyBeforeMarker : kMaximumMessage;
  if (head <= 0 || !appendUTF8Line(buffer, size, limit + 1, gWorkingDirectory) ||
      !appendUTF8Line(buffer, size, limit + 1, command)) {
    return automatic ? runChildProcess(command, gWorkingDirectory) : kExitRefusedCommandLine;
  }
  if (automatic) {
    std::memcpy(buffer + size, "automatic\n", 10);
    size += 10;
  }
  // The turning point for the automatic form: once the application can see the request, the
  // command runs only on a "pass" or "flags" answer.
  if (!publishFile(temporaryFile, requestFile, buffer, size, false)) {
    return automatic ? runChildProcess(command, gWorkingDirectory) : kExitNotPublished;
  }

  const HANDLE answer = openWhenPresent(answerFile, GetTickCount64() + kNWJSAnswerTimeoutMs);
  DWORD answerSize = 0;
  if (answer != INVALID_HANDLE_VALUE) {
    answerSize = readAnswer(answer, buffer);
    CloseHandle(answer);
  }
  // Both names go before any child starts, since the wrapper then waits as long as the game runs.
  // After a time-out this also withdraws the request.
  deleteQuietly(requestFile);
  deleteQuietly(answerFile);

  if (automatic && answerSize == 5 && std::memcmp(buffer, "pass\n", 5) == 0) {
    return runChildProcess(command, gWorkingDirectory);
  }
  // More than 5 bytes are needed before comparing 6, as the buffer still holds request text beyond
  // a short answer. A bare "flags\n" gets through and runs the command unchanged.
  if (automatic && answerSize > 5 && std::memcmp(buffer, "flags\n", 6) == 0) {
    return runFlagged(command, gWorkingDirectory, buffer, answerSize);
  }
  if (answerSize >= 3 && std::memcmp(buffer, "ok\n", 3) == 0) {
    return runManaged(buffer, answerSize, static_cast<DWORD>(account), grant, nonce, temporaryFile, receiptFile);
  }
  // Reached by a time-out, an unusable answer, a "no", and also by "pass" or "flags" in the
  // explicit form, which accepts only "ok".
  return kExitNoAnswer;
}

}  // namespace kelmar::launchwrapper
