#pragma once
// What happened to this process's recent NW.js launches: the refused or failed ones, the
// ones answered with a pass-through and the activations of the launch service. Nothing
// is stored on disk; diagnostics read the lists of the running Steam session. Also the
// failure record that the user interface is told about.
//
// Every code must be a short code of lowercase ASCII letters, digits and underscores.
// A failure's reason is held to the same rule as every other code: a reason that is
// broadcast to the user interface is always also logged, so the two never disagree.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::nwjs {

using LaunchDate = std::chrono::system_clock::time_point;

namespace NWJSRuntimeLaunchFailureLog {

struct Entry {
  std::uint64_t steamAppID = 0;  // 0 when the request was unreadable
  LaunchDate startedAt{};              // the request file's creation time
  LaunchDate endedAt{};                // when the outcome was recorded
  std::string reason;
  std::optional<std::string> detail;
  bool operator==(const Entry&) const = default;
};

struct Activation {
  LaunchDate activatedAt{};
  bool enabled = false;
  std::optional<std::string> unavailableReason;
  bool operator==(const Activation&) const = default;
};

// Each list keeps its newest entries, oldest first.
inline constexpr std::size_t kCapacity = 20;

// Appends to the failure list; an entry whose reason or detail is no code is dropped.
void record(const Entry& entry);
// A launch of a game whose earlier launch is still active: "duplicate_launch", ended now.
void recordDuplicate(std::uint64_t appID, LaunchDate startedAt);
// Appends to the pass-through list; an entry whose reason or detail is no code is dropped.
void recordPass(const Entry& entry);
// An activation whose unavailable reason is no code is dropped.
void recordActivation(const Activation& activation);

// The entries whose span meets [since, until] (both inclusive), oldest first.
std::vector<Entry> entries(LaunchDate since, LaunchDate until);
std::vector<Entry> passEntries(LaunchDate since, LaunchDate until);
// The newest activation made at or before `time`.
std::optional<Activation> activation(LaunchDate time);

// ^[a-z0-9_]{1,64}$
bool isCode(std::string_view text);

// JSON objects with the keys "steamAppID", "startedAt", "endedAt", "reason", "detail"
// and "activatedAt", "enabled", "unavailableReason"; absent optional values leave their
// key out. Dates are ISO 8601 with fractional seconds. The decoders need every key but
// the optional one and throw Json::DecodingError otherwise.
std::string encode(const Entry& entry);
std::string encode(const Activation& activation);
Entry decodeEntry(std::string_view text);
Activation decodeActivation(std::string_view text);

}  // namespace NWJSRuntimeLaunchFailureLog

// The object of the "NWJSRuntimeLaunchDidFail" notification.
struct NWJSRuntimeLaunchFailure {
  std::uint64_t appID = 0;
  std::string attemptID;         // UUID, upper-case text form
  std::string serviceSessionID;  // UUID, upper-case text form
  LaunchDate startedAt{};
  LaunchDate endedAt{};
  std::string reason;
  bool operator==(const NWJSRuntimeLaunchFailure&) const = default;

  // The notification carries its object as text: this compact JSON form, dates with
  // fractional seconds. `decode` gives nothing for text that is not such an object.
  std::string encode() const;
  static std::optional<NWJSRuntimeLaunchFailure> decode(std::string_view text);
};

inline constexpr const char* nwjsRuntimeLaunchDidFail = "NWJSRuntimeLaunchDidFail";

}  // namespace kelmar::nwjs
