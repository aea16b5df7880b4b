// The input-source mode: Steam runs the wrapper from a game's launch options as
// "--appid <app ID> -- <game's command line>". The wrapper asks the application, over
// the `requests` folder, to select the keyboard layout the game needs, and starts the
// game only on the answer "ok\n" within 10 s; without it the game does not start.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "LaunchWrapper.h"
#include "RequestFiles.h"

namespace kelmar::launchwrapper {
namespace {

constexpr ULONGLONG kInputSourceAnswerTimeoutMs = 10000;
constexpr size_t kInputSourceRequestCapacity = 160;
constexpr char kInputSourceYes[] = "ok\n";

// The app ID of the command line: decimal digits right after "--appid " (leading zeros
// allowed). False when there is none or it does not fit 64 bits.
bool parseInputSourceAppID(const wchar_t*& cursor, unsigned long long& appID) {
  if (*cursor < L'0' || *cursor > L'9') return false;
  unsigned long long value = 0;
  for (; *cursor >= L'0' && *cursor <= L'9'; ++cursor) {
    const unsigned digit = static_cast<unsigned>(*cursor - L'0');
    if (value > (~0ULL - digit) / 10) return false;
    value = value * 10 + digit;
  }
  appID = value;
  return true;
}

// Steam's SteamAppId read as a decimal number (leading blanks and a sign as the C
// runtime reads them); only the value counts, not what follows the digits.
bool steamAppIdMatches(unsigned long long appID) {
  wchar_t value[kSteamAppIdCapacity];
  if (!readSteamAppId(value)) return false;
  errno = 0;
  const unsigned long long steam = std::wcstoull(value, nullptr, 10);
  return errno != ERANGE && steam == appID;
}

// The first answer that opens decides: only exactly the three bytes "ok\n" are a yes.
bool answerIsYes(HANDLE answer) {
  char bytes[4];
  DWORD read = 0;
  const bool ok = ReadFile(answer, bytes, sizeof bytes, &read, nullptr);
  return ok && read == 3 && std::memcmp(bytes, kInputSourceYes, 3) == 0;
}

}  // namespace

DWORD runInputSourceMode(const wchar_t* arguments) {
  const wchar_t* cursor = arguments;
  unsigned long long appID = 0;
  if (!parseInputSourceAppID(cursor, appID) || appID == 0) return kExitRefusedCommandLine;
  if (std::wcsncmp(cursor, L" -- ", 4) != 0 || cursor[4] == L'\0') return kExitRefusedCommandLine;
  const wchar_t* command = cursor + 4;

  wchar_t grant[kGrantLength + 1];
  if (!readGrant(grant) || !steamAppIdMatches(appID)) return kExitNotAuthorised;

  wchar_t nonce[kNonceLength + 1];
  if (!makeNonce(nonce)) return kExitNoNonce;
  wchar_t temporaryPath[kPathCapacity], requestFile[kPathCapacity], answerFile[kPathCapacity];
  if (!requestPath(temporaryPath, L"requests", nonce, L"tmp") || !requestPath(requestFile, L"requests", nonce, L"req") ||
      !requestPath(answerFile, L"requests", nonce, L"ack")) {
    return kExitNotPublished;
  }

  char body[kInputSourceRequestCapacity];
  const int size = std::snprintf(body, sizeof body, "%ls\n%llu\n%ls\n", grant, appID, nonce);
  if (size <= 0 || static_cast<size_t>(size) >= sizeof body) return kExitNotPublished;
  if (!publishFile(temporaryPath, requestFile, body, static_cast<DWORD>(size), false)) return kExitNotPublished;

  const HANDLE answer = openWhenPresent(answerFile, GetTickCount64() + kInputSourceAnswerTimeoutMs);
  bool yes = false;
  if (answer != INVALID_HANDLE_VALUE) {
    yes = answerIsYes(answer);
    CloseHandle(answer);
  }
  // Also when the application has removed the request already.
  deleteQuietly(requestFile);
  deleteQuietly(answerFile);
  if (!yes) return kExitNoAnswer;

  return runChildProcess(command, nullptr);
}

}  // namespace kelmar::launchwrapper
