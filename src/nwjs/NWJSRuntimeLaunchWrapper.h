#pragma once
// The application's side of the launch wrapper's NW.js exchange: the `nwjs-requests`
// folder of the bottle, the request and completion bodies the wrapper writes, the Steam
// launch options that put the wrapper in front of a game in NW.js mode, the check that
// a request really starts the game's own 64-bit NW.js program, and whether a Wine
// runtime serves automatic NW.js launches.
//
// Everything inside the bottle may have been written by a Windows program, so bodies
// are parsed strictly and every path is checked against links before it is trusted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper {

inline constexpr std::string_view kRequestsFolder = "nwjs-requests";
// Request and acknowledgement bodies are at most this long.
inline constexpr std::size_t kMaximumBodyBytes = 131072;
// A completion body is shorter than this.
inline constexpr std::size_t kCompletionLimitBytes = 160;
// The working directory and the command each hold at most this many UTF-16 code units.
inline constexpr std::size_t kMaximumPathUnits = 32766;
// What a runtime's kernelbase.dll files carry, as UTF-16LE, when it serves automatic
// NW.js launches.
inline constexpr std::string_view kAutomaticLaunchMarker = "KELMAR_NWJS_AUTO_V1";

// One parsed request.
struct Request {
  std::uint64_t appID = 0;
  std::uint64_t accountID = 0;  // 1 to 4294967295
  std::uint32_t activeAccountID = 0;
  std::string nonce;
  std::string workingDirectory;
  std::string command;
  bool automatic = false;
  bool operator==(const Request&) const = default;
};

struct Completion {
  bool started = false;  // "child_exit"; false for "launch_failed"
  std::uint32_t exitCode = 0;
  bool operator==(const Completion&) const = default;
};

// <prefix>/drive_c/kelmar-input-source/nwjs-requests
std::filesystem::path directory(const std::filesystem::path& prefix);

// Nothing when `folder` is the bottle's own request folder: the wrapper folder passes
// InputSourceLaunchWrapper::requireLocalDirectory (whose failure passes on), `folder`
// names it lexically and after every link is resolved, and is a directory that is not
// itself a link. Throws InputSourceLaunchWrapper::Failure::unsafePath otherwise, and the
// file system's error when the folder's type cannot be read.
void requireDirectory(const std::filesystem::path& folder, const std::filesystem::path& prefix);

// The request of a body of 7 lines (explicit) or 8 lines ending in "automatic", each
// ended by a line feed: token, app ID, nonce, account, active account, working
// directory, command. Absent for anything else, including a carriage return or NUL
// anywhere, text that is not UTF-8, over 128 KiB, or a path field over 32766 UTF-16
// code units.
std::optional<Request> request(std::string_view body, std::string_view nonce, std::string_view token);
// Whether the body is an automatic request of this session by token, nonce and line
// layout alone; the other lines are not looked at.
bool authenticatedAutomaticRequest(std::string_view body, std::string_view nonce, std::string_view token);
// A completion of four lines: token, nonce, "child_exit" or "launch_failed", exit code.
std::optional<Completion> completion(std::string_view body, std::string_view token, std::string_view nonce);

// The input-source wrapper's line for the app with " --runtime nwjs" before "--appid"
// and " --account <n>" after the app ID:
//   "C:\kelmar-input-source\kelmar-input-source-launch.exe" --runtime nwjs --appid <id> --account <n> -- %command% [options]
// Throws launch::InputSourceLaunchWrapper::Failure::invalidArguments when the account is
// not in 1 to 4294967295, when the options are not plain recipe options
// (InputSourceRecipeLaunchOptions::accepts) or fail acceptsArguments, and passes on the
// wrapper's own refusals.
std::string launchOptions(std::uint64_t appID, std::uint64_t accountID, const std::optional<std::string>& arguments);

// False when the text names one of the switches the managed runtime sets itself
// (--nwapp, --user-data-dir, --log-file, --type, --in-process-gpu, --disable-features,
// --enable-features, --kelmar-...), in any letter case and behind any switch prefix the
// runtime reads ("--", "-" or "/"), standing at the start or after white space or a
// double quote and ending at "=", white space, a double quote or the end.
bool acceptsArguments(std::string_view text);

// The program of a Windows command line: blanks and tabs trimmed, then either the text
// between a leading double quote and the next one (which must end the text or be
// followed by white space) or the first run of characters up to white space.
std::optional<std::string> executable(std::string_view command);

// Whether the request's command starts the game's own 64-bit NW.js program: an
// acceptable command, a program directly in the game root (links resolved) that is a
// regular file, not a link, named *.exe, a PE32+ x86-64 image importing nw_elf.dll, and a
// working directory that is the game root or the install root. False on every failure.
bool validateCommand(const Request& request, const std::filesystem::path& gameRoot,
                     const std::optional<std::filesystem::path>& installRoot, const std::filesystem::path& prefix);

// Whether the runtime of this `wine` (`<root>/bin/wine`) carries the automatic-launch
// marker in both `lib/wine/i386-windows/kernelbase.dll` and
// `lib/wine/x86_64-windows/kernelbase.dll`. The answer is kept per `wine` path while
// both libraries keep their resolved path, file number, size and modification time.
// Thread-safe; callers are served one at a time.
bool supportsAutomaticLaunch(const std::filesystem::path& wineBinaryURL);

// How many times supportsAutomaticLaunch searched the libraries (not answered from its
// cache), for tests.
std::size_t capabilitySearchCount();

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper
