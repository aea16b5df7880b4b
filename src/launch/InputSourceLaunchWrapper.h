#pragma once
// The common layer of the exchange between the application and the launch wrapper that
// runs in front of a game inside the bottle. The two sides share nothing but small files
// under `drive_c/kelmar-input-source`: the wrapper writes a request and waits, a host in
// the application polls the folder, checks the request and answers.
//
// Every host checks its folder before it trusts it: the bottle belongs to the user, but a
// game or a Windows program inside it can plant links, so a folder must resolve to the
// one place it names, and the wrapper's own files are read without following links.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "launch/requests/InputSourceLaunchWrapperLocation.h"

namespace kelmar::launch {

// The running Steam session as every in-prefix request host is activated with it.
struct SteamSessionLaunchContext {
  std::string prefixPath;                     // absolute, standard form, no trailing slash
  std::optional<std::string> wineBinaryPath;  // the session's `wine`, when known
  std::string inputSourceToken;               // 64 lower-case hex characters, as in Steam's environment
  // What the session's services accepted, filled in as the launch activates them; each
  // becomes one variable of Steam's launch environment.
  bool automaticNWJSLaunch = false;
  bool d3d12On7Guard = false;
  bool launchPrepare = false;
  bool launchPrepareCancel = false;  // only with launchPrepare
  bool foreignWindowSurface = false;

  bool operator==(const SteamSessionLaunchContext&) const = default;
};

namespace InputSourceLaunchWrapper {

class Failure : public Error {
 public:
  enum class Case {
    unavailable,       // the wrapper program is missing from the bundle, or a service is not there
    unsafePath,        // a folder or file failed a path, link or type check
    invalidArguments,  // launch options cannot be built
  };

  static Failure unavailable() { return Failure(Case::unavailable); }
  static Failure unsafePath() { return Failure(Case::unsafePath); }
  static Failure invalidArguments() { return Failure(Case::invalidArguments); }

  Case kase() const { return case_; }
  std::string description() const override;  // localised at call time
  bool operator==(const Failure& other) const { return case_ == other.case_; }

 private:
  explicit Failure(Case c);
  Case case_;
};

// The input-source gate's request folder, the one folder below the root that
// requireContainedPath accepts.
inline constexpr std::string_view kRequestsFolder = "requests";
// A `requests` body is at most this long; the wrapper's three lines make 100 to 119 bytes.
inline constexpr std::size_t kMaximumRequestBytes = 160;

// <prefix>/drive_c/kelmar-input-source
std::filesystem::path directory(const std::filesystem::path& prefix);

// Throws Failure::unsafePath unless `folder`, with every link resolved and `.`/`..`
// removed, is the root of the resolved prefix or the root's `requests` folder. Parts
// that do not exist yet are taken as written.
void requireContainedPath(const std::filesystem::path& folder, const std::filesystem::path& prefix);

// The containment check, then: the folder must exist (the file system's error passes on
// unchanged) and be a directory that is not itself a link (Failure::unsafePath).
void requireLocalDirectory(const std::filesystem::path& folder, const std::filesystem::path& prefix);

// Puts the bundle's wrapper program into the root of the bottle: nothing is written when
// the bottle's copy already has the same bytes; otherwise the copy is replaced whole and
// atomically. Throws Failure::unavailable when the bundle lacks the program,
// Failure::unsafePath when a folder check fails or the bottle's copy is a link, and the
// file system's error when a file operation fails.
void install(const std::filesystem::path& prefix);

// The Steam launch-options line that puts the wrapper in front of the game:
// "\"C:\\kelmar-input-source\\kelmar-input-source-launch.exe\" --appid <id> -- %command%",
// followed by a blank and the trimmed `arguments` when there are any. Throws
// Failure::invalidArguments for app ID 0, or arguments holding a per-cent sign, a double
// quote, a line break or "--kelmar-input-source=abc".
std::string launchOptions(std::uint64_t appID, const std::optional<std::string>& arguments);

// Whether `nonce` names one exchange: exactly 32 bytes, each 0-9 or a-f (upper-case hex
// is refused).
bool validNonce(std::string_view nonce);

// Every piece of a request, answer or receipt body between line feeds, the one after the
// last included: a body whose lines all end in a line feed gives an empty last piece.
std::vector<std::string_view> bodyLines(std::string_view body);

// The app ID of a `requests` body, or absent unless the body is exactly three lines,
// each ended by a line feed: the session's token, a non-zero unsigned decimal app ID (a
// leading plus sign is read), and the nonce of the file's own name; at most 160 bytes.
std::optional<std::uint64_t> requestAppID(std::string_view body, std::string_view nonce, std::string_view token);

// Deletes an answered `.req` file; one already gone counts as deleted. Other errors are
// thrown.
void removeAnsweredRequest(const std::filesystem::path& request);

}  // namespace InputSourceLaunchWrapper

}  // namespace kelmar::launch
