#pragma once
// The record of one managed launch of a Steam game (`launch-snapshots.json`), and the
// store that is the only access to that file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "graphics/plans/vocabulary/GraphicsBackend.h"

namespace kelmar::launch {

using graphics::plans::GraphicsBackend;

// Whether a launch profile was chosen automatically or by the user.
enum class LaunchProfileSource { auto_, user };
std::string_view rawValue(LaunchProfileSource source);  // "auto", "user"
void to_json(nlohmann::json& out, LaunchProfileSource source);
void from_json(const nlohmann::json& in, LaunchProfileSource& source);

// One start of the game within a launch.
struct LaunchAttempt {
  using Date = std::chrono::system_clock::time_point;
  GraphicsBackend backend = GraphicsBackend::unknown;
  Date startedAt{};
  std::optional<Date> endedAt;
  std::optional<std::string> steamSessionRunID;
  std::optional<Date> steamSessionStartedAt;
  std::optional<std::int32_t> exitCode;
  bool operator==(const LaunchAttempt&) const = default;
};

struct LaunchSnapshot {
  using Date = std::chrono::system_clock::time_point;
  enum class Stage { preparing, waitingForWindow, running, finished, interrupted };
  enum class Cleanup { pending, notApplied, committed, restored, failed };
  enum class Outcome { ranWithWindow, failed, cancelled };

  std::string id;  // upper-case hyphenated UUID text
  std::uint64_t steamAppID = 0;
  Date startedAt{};
  Stage stage = Stage::interrupted;
  LaunchProfileSource profileSource = LaunchProfileSource::auto_;
  GraphicsBackend backend = GraphicsBackend::unknown;
  std::optional<GraphicsBackend> fallbackBackend;
  bool fallbackUsed = false;
  std::vector<std::string> componentIdentity;
  std::vector<std::int32_t> observedProcessIDs;
  std::optional<Date> firstWindowAt;
  std::optional<Date> endedAt;
  std::optional<std::int32_t> exitCode;
  std::optional<Outcome> outcome;
  std::optional<std::string> failureReason;
  Cleanup cleanup = Cleanup::pending;
  std::optional<Date> environmentArchivedAt;
  std::int64_t profileSchemaVersion = 1;
  std::optional<std::string> bindingDigest;
  std::vector<std::string> managedFiles;
  std::vector<std::string> registryOverrideKeys;
  std::map<std::string, std::string> environmentOverrides;
  std::vector<std::string> launchArguments;
  std::vector<LaunchAttempt> attempts;

  bool operator==(const LaunchSnapshot&) const = default;

  // The play-session ids the attempts are linked to, in attempt order, repeats kept.
  std::vector<std::string> linkedSessionRunIDs() const;
  bool isCleanupResolved() const;
  // Closes the last attempt when it is still open.
  void closeCurrentAttempt(Date at);
  void finish(Date at);
};

std::string_view rawValue(LaunchSnapshot::Stage stage);
std::string_view rawValue(LaunchSnapshot::Cleanup cleanup);
std::string_view rawValue(LaunchSnapshot::Outcome outcome);
inline bool isResolved(LaunchSnapshot::Cleanup cleanup) {
  return cleanup == LaunchSnapshot::Cleanup::notApplied || cleanup == LaunchSnapshot::Cleanup::committed ||
         cleanup == LaunchSnapshot::Cleanup::restored;
}

// The stored form: field names as keys, dates ISO 8601 in whole seconds, absent values
// left out. Reading applies the defaults and the older forms (no attempts, the former
// "archived" cleanup, a snapshot-level session id); an unknown stage, profile source,
// backend or outcome text throws Json::DecodingError.
void to_json(nlohmann::json& out, const LaunchAttempt& attempt);
void from_json(const nlohmann::json& in, LaunchAttempt& attempt);
void to_json(nlohmann::json& out, const LaunchSnapshot& snapshot);
void from_json(const nlohmann::json& in, LaunchSnapshot& snapshot);

// Every read-modify-write holds one process-wide lock from its load to its save; the
// file is the only state. A file that cannot be read or decoded, or whose schema is 3
// or newer, is never written: the operations then answer nothing.
namespace LaunchSnapshotStore {
using Date = std::chrono::system_clock::time_point;
using Path = std::filesystem::path;
using List = std::vector<LaunchSnapshot>;
inline constexpr std::int64_t schemaVersion = 2;
inline constexpr std::size_t maximumWrittenSnapshots = 50;

// A missing file is an empty list. Takes no lock.
std::optional<List> load(const Path& url);
// Writes the whole document (no sorting, no cap); logs a failure and answers false.
bool save(const List& snapshots, const Path& url, Date now);

// Changes the stored snapshot with `id` (every other copy of the id is dropped), keeps
// the 50 newest by start and saves. Nothing when the store is unusable, the id is not
// stored, or the save failed.
std::optional<LaunchSnapshot> update(const std::string& id, const Path& url, Date now,
                                     const std::function<void(LaunchSnapshot&)>& mutate);
// `update`, inserting `create()` first when the id is not stored. A snapshot the cap of
// 50 leaves out of the file was not stored: then the answer is nothing, and it is logged.
std::optional<LaunchSnapshot> open(const std::string& id, const Path& url, Date now,
                                   const std::function<LaunchSnapshot()>& create,
                                   const std::function<void(LaunchSnapshot&)>& mutate);
// Replaces the list by `mutate(list)`; `beforeCommit` sees the new list first and what
// it throws reaches the caller with nothing written. Writes only when the list changed.
std::optional<List> commitAll(const Path& url, Date now, const std::function<void(const List&)>& beforeCommit,
                              const std::function<List(List)>& mutate);
bool updateAll(const Path& url, Date now, const std::function<List(List)>& mutate);
// Ends every launch still preparing, waiting for its window or running as interrupted;
// the count of them once saved (0 when the save failed: nothing was marked).
int markInterruptedLaunches(const Path& url, Date now);
// Play-session id to the one snapshot linked to it (a session claimed by two different
// snapshots is left out). Takes no lock.
std::map<std::string, LaunchSnapshot> linkedLaunchSnapshots(std::optional<std::uint64_t> steamAppID,
                                                            const Path& url);
}  // namespace LaunchSnapshotStore

}  // namespace kelmar::launch
