#pragma once
// A bottle's MSync mode, fixed per Steam session and recorded in the prefix.
//
// The prefix's state file (.kelmar-msync.json) records every change of the mode with
// its time; its last entry is the mode of the current session. A change is recorded
// only after the prefix's Wine server has been ended, so no process of the old mode
// survives into the new session.
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/Error.h"
#include "core/HighResolutionRunMode.h"

namespace kelmar::core::MSyncMode {

using Path = std::filesystem::path;
// Seconds as a floating-point count, so that the platform's distant past (year 1)
// fits; a system_clock::time_point converts to it implicitly.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// The user default holding the preference (absent reads as false).
inline constexpr const char* kPreferenceKey = "kelmar.msyncMode";
// The first Wine patch set with the MSync fixes.
inline constexpr const char* kMinimumPatchSet = "cx26.3-wine11.0-kelmar.25";
// At most this many entries are kept in a state file, the newest ones.
inline constexpr size_t kHistoryLimit = 200;

// 0001-01-01 00:00:00 UTC: the time of the entry that stands for an unreadable history.
Instant distantPast();

struct State {
  struct Entry {
    Instant at;                    // "at": seconds since 2001-01-01 UTC
    std::optional<bool> enabled;   // "enabled": left out when unknown

    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> history;  // oldest first

  bool operator==(const State&) const = default;
};

// Encodes as {"history":[{"at":...,"enabled":...}]}; decoding requires "history" and
// each entry's "at", and throws Json::DecodingError otherwise.
nlohmann::json encodeState(const State& state);
State decodeState(const nlohmann::json& json);

class Failure : public Error {
 public:
  enum class Case { serverStillRunning };

  static Failure serverStillRunning();

  Case kase() const { return case_; }
  std::string description() const override;  // localised at call time
  bool operator==(const Failure& other) const { return case_ == other.case_; }

 private:
  explicit Failure(Case c);
  Case case_;
};

// The user's preference.
bool isPreferred();

// <prefix>/.kelmar-msync.json
Path stateURL(const Path& prefix);
// No file: an empty history. Throws when the file cannot be read or decoded.
State loadState(const Path& prefix);
// Sorted keys, compact, written whole and atomically. Errors pass on.
void saveState(const State& state, const Path& prefix);

// The current session's mode: absent when the state cannot be read, false for an
// empty history, else the last entry's (unknown read as false).
std::optional<bool> sessionEnabled(const Path& prefix);
// WINEMSYNC for a Wine child of the prefix: "1" when sessionEnabled is true, else "0".
std::string environmentValue(const std::filesystem::path& prefix);

// The Steam bottle's folder (<bottles>/steam).
Path steamPrefixURL();
std::optional<bool> recordedInSteamPrefix();
// Unreadable state reads as true.
bool lastEnabledInSteamPrefix();
// Absent when unreadable, empty without a state file.
std::optional<std::vector<State::Entry>> historyInSteamPrefix();

// The mode in force at `moment`: unknown without a history, off before the first
// entry; an entry counts from its own time on.
HighResolutionRunMode runMode(Instant moment, const std::optional<std::vector<State::Entry>>& history);

// Whether <rootURL>/manifest.json names a Wine patch set at least kMinimumPatchSet.
bool runtimeHasFixes(const Path& rootURL);
// "<base>.<number>" against "<base>.<minimum number>": same base (exact text) and a
// number at least the minimum's. False when either does not split.
bool patchSetIsAtLeast(const std::string& identifier, const std::string& minimum);

// Makes `desired` the recorded mode for the coming session. Nothing happens when it
// already is (an unreadable state always changes). When `serverMayRun`, the prefix's
// Wine server is ended first through `stopServer`; if that fails with
// WineError::serverStopFailed, throws CancellationError when `stop` was requested,
// else logs the exit code and throws Failure::serverStillRunning; other errors pass on
// unchanged. The state file is untouched on every failure before the write.
void prepareSession(bool desired, const Path& prefix, bool serverMayRun, Instant now,
                    const std::function<void(std::stop_token)>& stopServer, std::stop_token stop = {});

}  // namespace kelmar::core::MSyncMode
