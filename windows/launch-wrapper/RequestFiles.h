#pragma once
// The routines every mode shares: the session grant and Steam's app ID from the
// environment, the nonce, file names under C:\kelmar-input-source\, publishing a file
// through an exclusively created .tmp, waiting for an answer, deleting, and starting
// the command. Buffers are fixed; a value that does not fit is refused, never cut.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace kelmar::launchwrapper {

constexpr size_t kGrantLength = 64;
constexpr size_t kNonceLength = 32;
constexpr size_t kPathCapacity = 260;       // characters, terminator included
constexpr size_t kSteamAppIdCapacity = 32;  // characters, terminator included
constexpr DWORD kPollIntervalMs = 25;
constexpr DWORD kFirstPollPauseMs = 1;

// An answer often comes within a few milliseconds, and a game's start waits on it: the
// pauses between looks grow from 1 ms (1, 2, 4, 8, 16) to the poll interval.
constexpr DWORD nextPollPause(DWORD pause) { return pause * 2 < kPollIntervalMs ? pause * 2 : kPollIntervalMs; }

// The session grant from KELMAR_INPUT_SOURCE_GRANT: exactly 64 characters, each 0-9 or
// a-f. False for a missing, wrong-length or non-lowercase-hex value.
bool readGrant(wchar_t (&grant)[kGrantLength + 1]);

// Steam's SteamAppId variable: true when it holds 1 to 31 characters.
bool readSteamAppId(wchar_t (&value)[kSteamAppIdCapacity]);

// A SteamAppId as the runtime's modes take it: a non-zero decimal number that fits 64
// bits with nothing after it (a value past 64 bits would otherwise read as the largest
// one). The number goes to `appID` when given.
bool fullAppIdCheck(const wchar_t* value, unsigned long long* appID = nullptr);

// 16 bytes from the system-preferred random generator (under Wine the host's, which
// Wine's own draws on) as 32 lower-case hex characters, first byte first. False when
// the generator fails.
bool makeNonce(wchar_t (&nonce)[kNonceLength + 1]);

// C:\kelmar-input-source\<folder>\<nonce>.<extension>; false when it does not fit.
bool requestPath(wchar_t (&path)[kPathCapacity], const wchar_t* folder, const wchar_t* nonce,
                 const wchar_t* extension);

// Writes `bytes` under `temporaryPath`, created exclusively (it fails if the name
// exists) with no sharing, then moves it to `finalPath`, which fails if that exists.
// With `flush` the bytes are flushed to disk before closing. Whatever the outcome, no
// .tmp of ours is left behind; a create that fails deletes nothing (the name is not
// ours). True only when every byte was written and the move succeeded.
bool publishFile(const wchar_t* temporaryPath, const wchar_t* finalPath, const void* bytes, DWORD size, bool flush);

// Polls every 25 ms until `path` opens for reading (others may read it too) or the tick
// count reaches `deadline`; each pass checks the deadline first. A change of names in
// the path's folder ends a pause early, so an answer is opened as it arrives; the pauses
// stay the bound, and a folder that cannot be watched is polled all the same. The watch
// is left to the process's end. The open handle, or INVALID_HANDLE_VALUE when the time
// ran out.
HANDLE openWhenPresent(const wchar_t* path, ULONGLONG deadline);

// Writes "kelmar:<mode> result=<result>" and one line feed to the standard error
// handle as raw bytes (the C runtime's text mode would end it in CR LF); nothing when
// there is no such handle or the line does not fit.
void reportResult(const char* mode, const char* result);

// Deletes a file; a file that is gone, or any other error, is ignored.
void deleteQuietly(const wchar_t* path);

// Starts `commandLine` (no application name, no inherited handles, no creation flags,
// the inherited environment) in `workingDirectory`, or the wrapper's own when null,
// and waits for it without a time limit. Its exit code; 125 when it cannot be started,
// 126 when its exit code cannot be read.
DWORD runChildProcess(const wchar_t* commandLine, const wchar_t* workingDirectory);

}  // namespace kelmar::launchwrapper
