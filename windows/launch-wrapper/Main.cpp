// The entry point: takes the command-line tail and hands it to the mode its beginning
// names. Prefixes are exact and case-sensitive, checked in table order, first match
// wins; a tail that matches none is refused.
#include <cwchar>

#include "D3D12On7Mode.h"
#include "LaunchWrapper.h"
#include "NWJSMode.h"

namespace kelmar::launchwrapper {
namespace {

// The process command line without the program's own path: that token ends at the
// first character at or below U+0020 outside double quotes, and every character at or
// below U+0020 after it is skipped. Parsed here rather than taken from the start-up
// code, so the rule does not depend on the runtime library's version.
const wchar_t* commandLineTail(const wchar_t* line) {
  if (!line) return L"";
  bool quoted = false;
  for (; *line; ++line) {
    if (*line == L'"') {
      quoted = !quoted;
    } else if (*line <= L' ' && !quoted) {
      break;
    }
  }
  while (*line && *line <= L' ') ++line;
  return line;
}

struct Mode {
  const wchar_t* prefix;
  DWORD (*run)(const wchar_t* arguments);
};

// Every mode that the Wine runtime starts begins with "--runtime "; those come first
// when they are added, the input-source mode last.
const Mode kModes[] = {
    {L"--runtime d3d12on7-prepare -- ", runD3D12On7PrepareMode},
    {L"--runtime d3d12on7-cleanup -- ", runD3D12On7CleanupMode},
    {L"--runtime launch-prepare -- ", runLaunchPrepareMode},
    {L"--runtime ", runNWJSMode},
    {L"--appid ", runInputSourceMode},
};

DWORD dispatch(const wchar_t* tail) {
  for (const Mode& mode : kModes) {
    const size_t length = std::wcslen(mode.prefix);
    if (std::wcsncmp(tail, mode.prefix, length) == 0) return mode.run(tail + length);
  }
  return kExitRefusedCommandLine;
}

}  // namespace
}  // namespace kelmar::launchwrapper

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const DWORD status = kelmar::launchwrapper::dispatch(kelmar::launchwrapper::commandLineTail(GetCommandLineW()));
  // Exit codes are 32-bit: a game's status passes through whole.
  ExitProcess(status);
}
