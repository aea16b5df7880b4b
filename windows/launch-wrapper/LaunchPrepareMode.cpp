// The launch-prepare mode: the Wine runtime runs the wrapper as
// "--runtime launch-prepare -- <command line>" while it starts a process of the bottle,
// as long as the application's launch-prepare service is active. The mode sends the
// executable and working folder over the `launch-requests` folder, waits for the
// answer, and when the answer is a new graphics route table, replaces the registry's
// `Routes` value by compare-and-swap against the table the application expects there.
// It leaves a receipt, prints one line to standard error and exits; it never starts
// the command. 0 lets the start go on, 1223 (a cancelled operation) asks the runtime
// to cancel it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "LaunchWrapper.h"
#include "RequestFiles.h"

namespace kelmar::launchwrapper {
namespace {

constexpr DWORD kExitDeferred = 1223;
constexpr ULONGLONG kLaunchPrepareOverallMs = 75000;
constexpr ULONGLONG kLaunchPrepareSeenMs = 3000;
// One byte more than the limit below, so a message of the full length still has a zero byte after
// it.
constexpr size_t kLaunchPrepareMessageBytes = 0x20001;
constexpr size_t kLaunchPrepareMessageLimit = 0x20000;
constexpr size_t kLaunchPrepareAckLimit = 4194304;
constexpr size_t kLaunchPrepareRoutesLimit = 4194304;
constexpr unsigned long kLaunchPrepareMaxEntries = 65536;
constexpr size_t kLaunchPrepareMaxUnits = 4194304;
constexpr size_t kLaunchPrepareDirectoryCapacity = 32768;
constexpr size_t kLaunchPrepareExecutableLimit = 32767;
constexpr size_t kLaunchPrepareReceiptCapacity = 200;
constexpr wchar_t kLaunchPrepareFolder[] = L"launch-requests";
constexpr wchar_t kRoutesKey[] = L"Software\\Kelmar\\GraphicsRoutes";
constexpr wchar_t kRoutesValue[] = L"Routes";

// One REG_MULTI_SZ table and its length in bytes. Owns its heap block.
struct TableBuffer {
  // Null while there is no table. Pass the struct by reference only: a copy would free the same
  // block a second time.
  BYTE* bytes = nullptr;
  DWORD size = 0;
  ~TableBuffer() {
    if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
  }
};

// An absent value counts as an empty table in the comparison, while a failure stops the exchange
// before anything is written.
enum class RoutesRead { present, absent, failure };

// The zero fill matters to parseCountedList, which never writes the terminators itself. Null when
// there is no memory; the caller frees the block.
BYTE* zeroedBlock(size_t size) {
  return static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1));
}

// Asks for the size first and then reads. `table` must come in empty, as its old block would not
// be freed. It keeps size 0 unless the result is present.
RoutesRead readGraphicsRoutes(TableBuffer& table) {
  DWORD size = 0;
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRoutesKey, kRoutesValue, RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                                &size);
  if (status == ERROR_FILE_NOT_FOUND) return RoutesRead::absent;
  if (status != ERROR_SUCCESS || size > kLaunchPrepareRoutesLimit) return RoutesRead::failure;
  table.bytes = zeroedBlock(size + 4);
  if (!table.bytes) return RoutesRead::failure;
  // Room for terminators the reader may add; extra ones do not change the table.
  DWORD read = size + 4;
  status = RegGetValueW(HKEY_CURRENT_USER, kRoutesKey, kRoutesValue, RRF_RT_REG_MULTI_SZ, nullptr, table.bytes, &read);
  // A value that has outgrown the block between the two calls ends up here as a failure, not as a
  // cut table.
  if (status != ERROR_SUCCESS || read > size + 4) return RoutesRead::failure;
  table.size = read;
  return RoutesRead::present;
}

bool tableIsEmpty(const BYTE* bytes, DWORD size) {
  // Size 0 is tested first because `bytes` may then be null. One or two NUL characters, 2 or 4
  // bytes, are an empty table as well.
  return size == 0 || (size <= 4 && size >= 2 && bytes[0] == 0 && bytes[1] == 0);
}

// Extra NUL terminators do not count; order and letter case do.
bool multiSzEqual(const BYTE* a, DWORD aSize, const BYTE* b, DWORD bSize) {
  // Empty tables are settled before the trimming, which leaves one NUL in place and so would not
  // make "no bytes" and "only terminators" equal. This also keeps null pointers away from memcmp.
  if (tableIsEmpty(b, bSize)) return tableIsEmpty(a, aSize);
  if (tableIsEmpty(a, aSize)) return false;
  // Drops the last character while it and the one before are both NUL. "a" with two terminators (6
  // bytes) and with three (8 bytes) both come down to 4 bytes and compare equal.
  const auto trimmed = [](const BYTE* bytes, DWORD size) {
    while (size > 3 && size >= 4 && bytes[size - 1] == 0 && bytes[size - 2] == 0 && bytes[size - 3] == 0 &&
           bytes[size - 4] == 0) {
      size -= 2;
    }
    return size;
  };
  const DWORD left = trimmed(a, aSize);
  const DWORD right = trimmed(b, bSize);
  return left == right && std::memcmp(a, b, left) == 0;
}

// One counted list of an acknowledgement; moves `cursor` past it.
bool parseCountedList(const char*& cursor, const char* end, TableBuffer& table) {
  // A list is a decimal count on a line of its own, then that many lines of UTF-8. "2\nab\nc\n"
  // becomes ab, NUL, c, NUL, NUL: 6 units, 12 bytes. The first pass checks and measures, the
  // second converts into a block of exactly that size.
  const char* newline = static_cast<const char*>(std::memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
  if (!newline || newline == cursor) return false;
  unsigned long count = 0;
  for (const char* c = cursor; c < newline; ++c) {
    // strtoul would accept blanks and a sign, so anything but digits is refused beforehand.
    if (*c < '0' || *c > '9') return false;
  }
  {
    char digits[16];
    const size_t length = static_cast<size_t>(newline - cursor);
    if (length >= sizeof digits) return false;  // more than 65536 in any case
    std::memcpy(digits, cursor, length);
    digits[length] = '\0';
    // unsigned long has 32 bits on Windows, so up to 15 digits can still overflow; strtoul reports
    // that only through errno, which has to be cleared first.
    errno = 0;
    char* stop = nullptr;
    count = std::strtoul(digits, &stop, 10);
    if (errno == ERANGE || *stop != '\0') return false;
  }
  if (count > kLaunchPrepareMaxEntries) return false;
  const char* lines = newline + 1;

  // Starts at 1 for the NUL that closes the whole table; each entry then adds its own terminator.
  size_t total = 1;
  const char* walk = lines;
  for (unsigned long index = 0; index < count; ++index) {
    const char* lineEnd = static_cast<const char*>(std::memchr(walk, '\n', static_cast<size_t>(end - walk)));
    // An empty line is refused because an empty string would end a REG_MULTI_SZ table early and
    // hide the entries after it.
    if (!lineEnd || lineEnd == walk) return false;
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, walk, static_cast<int>(lineEnd - walk),
                                          nullptr, 0);
    if (units <= 0) return false;
    total += static_cast<size_t>(units) + 1;
    // Checked after every entry, so the sum cannot run away and the byte count (at most 8388608)
    // fits a DWORD.
    if (total > kLaunchPrepareMaxUnits) return false;
    walk = lineEnd + 1;
  }

  table.bytes = zeroedBlock(total * 2);
  if (!table.bytes) return false;
  wchar_t* out = reinterpret_cast<wchar_t*>(table.bytes);
  size_t written = 0;
  walk = lines;
  for (unsigned long index = 0; index < count; ++index) {
    const char* lineEnd = static_cast<const char*>(std::memchr(walk, '\n', static_cast<size_t>(end - walk)));
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, walk, static_cast<int>(lineEnd - walk),
                                          out + written, static_cast<int>(total - written));
    if (units <= 0) return false;
    // A NUL inside a line is valid UTF-8 but would split one entry into two.
    if (std::wmemchr(out + written, L'\0', static_cast<size_t>(units))) return false;
    written += static_cast<size_t>(units) + 1;  // the entry's terminator is already zero
    walk = lineEnd + 1;
  }
  // The 2 bytes are the closing NUL. A count of 0 gives a size of 2, which tableIsEmpty accepts.
  table.size = static_cast<DWORD>(written * 2 + 2);
  // Moved only on success, to the first byte after the list, where the next call goes on.
  cursor = walk;
  return true;
}

// Writes the new table only if the registry still holds the expected one. Returns "written",
// "conflict" when the tables differ, or "failed".
const char* compareAndSwap(const char* cursor, const char* end) {
  TableBuffer expected, next;
  // The order counts: the first call leaves the cursor at the start of the second list. Bytes
  // after the second list make the whole answer invalid, and all this is settled before the
  // registry is touched.
  if (!parseCountedList(cursor, end, expected) || !parseCountedList(cursor, end, next) || cursor != end) {
    return "failed";
  }
  TableBuffer current;
  const RoutesRead read = readGraphicsRoutes(current);
  if (read == RoutesRead::failure) return "failed";
  // With no value in the registry `current` has size 0, so it matches an expected list with the
  // count 0.
  if (!multiSzEqual(current.bytes, current.size, expected.bytes, expected.size)) return "conflict";

  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRoutesKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_QUERY_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return "failed";
  }
  // An empty new table is written as an empty value; the value is not deleted.
  const LSTATUS set = RegSetValueExW(key, kRoutesValue, 0, REG_MULTI_SZ, next.bytes, next.size);
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) return "failed";

  TableBuffer back;
  // Success is claimed only for a table that reads back equal; a value that has vanished since
  // counts as "failed".
  if (readGraphicsRoutes(back) != RoutesRead::present) return "failed";
  return multiSzEqual(back.bytes, back.size, next.bytes, next.size) ? "written" : "failed";
}

// Strict conversion to UTF-8 into `out` (at most `capacity` bytes); the byte count or -1.
int toUTF8(const wchar_t* text, size_t length, char* out, size_t capacity) {
  // WideCharToMultiByte reports a length of 0 as an error, so it is answered here. The output gets
  // no terminator, since the length passed in is explicit.
  if (length == 0) return 0;
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), out,
                                        static_cast<int>(capacity), nullptr, nullptr);
  return bytes > 0 ? bytes : -1;
}

// Waits for the answer and reads it; the outcome word.
const char* exchange(const wchar_t* answerFile, const wchar_t* seenFile, ULONGLONG overallDeadline,
                     ULONGLONG seenDeadline, const char* header, size_t headerLength) {
  // Two deadlines apply. If neither an answer nor the seen file is there by `seenDeadline`, the
  // outcome is "unseen"; once the seen file has been noticed, only `overallDeadline` counts.
  bool seen = false;
  HANDLE answer = INVALID_HANDLE_VALUE;
  DWORD pause = kFirstPollPauseMs;
  for (;;) {
    if (GetTickCount64() >= overallDeadline) return "timeout";
    // The answer is tried before the seen file, so an answer counts even when no seen file was
    // ever written.
    answer = CreateFileW(answerFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (answer != INVALID_HANDLE_VALUE) break;
    if (!seen) {
      seen = GetFileAttributesW(seenFile) != INVALID_FILE_ATTRIBUTES;
      // The file is looked for before the clock is read, so a mark found on the last round still
      // counts.
      if (!seen && GetTickCount64() >= seenDeadline) return "unseen";
    }
    Sleep(pause);
    pause = nextPollPause(pause);
  }

  LARGE_INTEGER size{};
  BYTE* bytes = nullptr;
  // Strictly longer than the header, since a word must follow it. This also keeps the memcmp of
  // the header within the block.
  bool readable = GetFileSizeEx(answer, &size) && size.QuadPart > static_cast<LONGLONG>(headerLength) &&
                  size.QuadPart <= static_cast<LONGLONG>(kLaunchPrepareAckLimit);
  if (readable) {
    bytes = zeroedBlock(static_cast<size_t>(size.QuadPart) + 1);
    DWORD read = 0;
    readable = bytes && ReadFile(answer, bytes, static_cast<DWORD>(size.QuadPart), &read, nullptr) &&
               read == static_cast<DWORD>(size.QuadPart);
  }
  CloseHandle(answer);
  // An answer read too late is "invalid", and the return comes before compareAndSwap could change
  // the registry.
  if (!readable || GetTickCount64() >= overallDeadline) {
    if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
    return "invalid";
  }

  const char* text = reinterpret_cast<const char*>(bytes);
  const size_t length = static_cast<size_t>(size.QuadPart);
  const char* result = nullptr;
  if (std::memchr(text, '\0', length) || std::memcmp(text, header, headerLength) != 0) {
    result = "invalid";
  } else {
    const char* rest = text + headerLength;
    const size_t restLength = length - headerLength;
    // Length and bytes must both match, so a word with anything after its line feed is "invalid".
    if (restLength == 5 && std::memcmp(rest, "pass\n", 5) == 0) {
      result = "pass";
    } else if (restLength == 6 && std::memcmp(rest, "defer\n", 6) == 0) {
      result = "defer";
    } else if (restLength < 7 || std::memcmp(rest, "routes\n", 7) != 0) {
      result = "invalid";
    } else {
      // After "routes\n" come two counted lists, the expected table and then the new one.
      result = compareAndSwap(rest + 7, text + length);
    }
  }
  // Possible only now, because compareAndSwap parses directly from this block. The result words
  // are literals and outlive it.
  HeapFree(GetProcessHeap(), 0, bytes);
  return result;
}

}  // namespace

// Failures after the working folder is read return 0, so they do not hold up the start. The one
// other code from then on is kExitDeferred, at the very end.
DWORD runLaunchPrepareMode(const wchar_t* command) {
  if (!command || *command == L'\0') return kExitRefusedCommandLine;
  static wchar_t workingDirectory[kLaunchPrepareDirectoryCapacity];
  const DWORD directoryLength = GetCurrentDirectoryW(kLaunchPrepareDirectoryCapacity, workingDirectory);
  if (directoryLength == 0 || directoryLength >= kLaunchPrepareDirectoryCapacity) return kExitRefusedCommandLine;
  // The overall window starts here and so includes the time needed to build and publish the
  // request.
  const ULONGLONG t0 = GetTickCount64();

  // The executable: up to the closing quote of a quoted first token, otherwise up to
  // the first blank or tab.
  if (std::wcspbrk(command, L"\r\n")) return 0;
  const wchar_t* executable = command;
  size_t executableLength = 0;
  if (*command == L'"') {
    executable = command + 1;
    const wchar_t* close = std::wcschr(executable, L'"');
    if (!close) return 0;
    executableLength = static_cast<size_t>(close - executable);
  } else {
    executableLength = std::wcscspn(command, L" \t");
  }
  // A command line that starts with a blank, or with the empty quotes "", has length 0 and ends
  // here.
  if (executableLength == 0 || executableLength > kLaunchPrepareExecutableLimit) return 0;

  wchar_t grant[kGrantLength + 1];
  wchar_t steamAppId[kSteamAppIdCapacity];
  if (!readGrant(grant) || !readSteamAppId(steamAppId) || !fullAppIdCheck(steamAppId)) return 0;
  wchar_t nonce[kNonceLength + 1];
  if (!makeNonce(nonce)) return 0;
  wchar_t temporaryFile[kPathCapacity], requestFile[kPathCapacity], answerFile[kPathCapacity],
      receiptFile[kPathCapacity], seenFile[kPathCapacity];
  if (!requestPath(temporaryFile, kLaunchPrepareFolder, nonce, L"tmp") ||
      !requestPath(requestFile, kLaunchPrepareFolder, nonce, L"req") ||
      !requestPath(answerFile, kLaunchPrepareFolder, nonce, L"ack") ||
      !requestPath(receiptFile, kLaunchPrepareFolder, nonce, L"done") ||
      !requestPath(seenFile, kLaunchPrepareFolder, nonce, L"seen")) {
    return 0;
  }
  char* message = reinterpret_cast<char*>(zeroedBlock(kLaunchPrepareMessageBytes));
  if (!message) return 0;

  // Token, nonce, SteamAppId as read, executable, working folder.
  int length = std::snprintf(message, kLaunchPrepareMessageLimit, "%ls\n%ls\n%ls\n", grant, nonce, steamAppId);
  // snprintf returns the length the full text would have had, so reaching the limit means it was
  // cut.
  bool made = length > 0 && static_cast<size_t>(length) < kLaunchPrepareMessageLimit;
  size_t used = made ? static_cast<size_t>(length) : 0;
  // The executable points into the command line and has no terminator of its own, so each piece
  // carries its length.
  const struct {
    const wchar_t* text;
    size_t length;
  } pieces[] = {{executable, executableLength}, {workingDirectory, directoryLength}};
  for (const auto& piece : pieces) {
    if (!made) break;
    if (std::wmemchr(piece.text, L'\n', piece.length) || std::wmemchr(piece.text, L'\r', piece.length)) {
      made = false;
      break;
    }
    // One byte is held back for the line feed written after the piece.
    const int bytes = toUTF8(piece.text, piece.length, message + used, kLaunchPrepareMessageLimit - used - 1);
    if (bytes <= 0) {
      made = false;
      break;
    }
    used += static_cast<size_t>(bytes);
    message[used++] = '\n';
  }
  made = made && publishFile(temporaryFile, requestFile, message, static_cast<DWORD>(used), true);
  // Freed whether or not publishing worked; the receipt has its own small buffer.
  HeapFree(GetProcessHeap(), 0, message);
  if (!made) return 0;
  // Counted from after publishing, since nobody can notice the request before that.
  const ULONGLONG seenDeadline = GetTickCount64() + kLaunchPrepareSeenMs;

  // The 3 are two line feeds and the terminator.
  char header[kGrantLength + kNonceLength + 3];
  const int headerLength = std::snprintf(header, sizeof header, "%ls\n%ls\n", grant, nonce);
  const char* result = exchange(answerFile, seenFile, t0 + kLaunchPrepareOverallMs, seenDeadline, header,
                                static_cast<size_t>(headerLength));

  // All three are removed whatever the outcome, so a timeout leaves no request behind to be
  // answered later.
  deleteQuietly(requestFile);
  deleteQuietly(answerFile);
  deleteQuietly(seenFile);
  char receipt[kLaunchPrepareReceiptCapacity];
  const int receiptLength = std::snprintf(receipt, sizeof receipt, "%ls\n%ls\n%s\n", grant, nonce, result);
  // A receipt that did not fit is not published at all.
  const bool receiptWritten = receiptLength > 0 && static_cast<size_t>(receiptLength) < sizeof receipt &&
                              publishFile(temporaryFile, receiptFile, receipt, static_cast<DWORD>(receiptLength), true);
  reportResult("launch-prepare", result);
  // The start is cancelled only if the receipt is in place as well; a "defer" without one lets the
  // start go on.
  return receiptWritten && std::strcmp(result, "defer") == 0 ? kExitDeferred : 0;
}

}  // namespace kelmar::launchwrapper
