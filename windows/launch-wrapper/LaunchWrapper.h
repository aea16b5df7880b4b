#pragma once
// The launch wrapper's exit statuses and its modes. Each run parses the command-line
// tail (the command line without the program's own path), asks the application one
// question through files, acts on the answer and ends; it keeps no state between runs.
#include <windows.h>

namespace kelmar::launchwrapper {

// Statuses of the wrapper itself. Any other status is the exit code of the command the
// wrapper started and waited for; a command that exits with 120 to 126 cannot be told
// apart from these.
enum ExitStatus : DWORD {
  kExitRefusedCommandLine = 120,  // no known mode, malformed arguments, an empty command
  kExitNotAuthorised = 121,       // the grant or the app ID did not check out
  kExitNoNonce = 122,             // the random generator failed
  kExitNotPublished = 123,        // the request file could not be published
  kExitNoAnswer = 124,            // no acceptable answer: time-out, malformed or refused
  kExitNotStarted = 125,          // the command could not be started
  kExitNoExitCode = 126,          // the command ran, but its exit code could not be read
};

// "--appid <app ID> -- <command>": the game starts only after the application answered
// that it selected the keyboard layout the game needs. `arguments` is the tail after
// "--appid ".
DWORD runInputSourceMode(const wchar_t* arguments);

// "--runtime launch-prepare -- <command line>": asks whether the bottle's graphics
// route table must change before this process starts and applies the answer; never
// starts the command. 0 lets the start go on; 1223 asks the runtime to cancel it (the
// answer was "defer" and its receipt was written); 120 for an empty command line or an
// unreadable working folder. `command` is the tail after the prefix.
DWORD runLaunchPrepareMode(const wchar_t* command);

}  // namespace kelmar::launchwrapper
