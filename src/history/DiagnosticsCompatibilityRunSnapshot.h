#pragma once
// The run description a diagnostic package stores, and its construction from a run
// session. The value types belong to the diagnostics package; they are kept here,
// beside the session they are made from, until that subsystem has its own folder. The
// package builder's own additions (the graphics API findings of the game's logs, the
// system samples of the run's time window) join the type there; a session gives
// neither.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history {

// One process of a run.
struct DiagnosticsRunProcessSnapshot {
  std::string executableName;
  std::int64_t processID = 0;
  std::chrono::system_clock::time_point startedAt{};
  std::optional<std::chrono::system_clock::time_point> endedAt;
  std::optional<std::int32_t> exitCode;
  std::optional<bool> showedWindow;
  std::optional<std::int64_t> hardErrorCount;
  std::optional<bool> unityShutdownCompleted;

  // The record's own fields; the window and error count from its log evidence.
  static DiagnosticsRunProcessSnapshot of(const LocalCompatibilityRunRecord& record);
  bool operator==(const DiagnosticsRunProcessSnapshot&) const = default;
};

struct DiagnosticsCompatibilityRunSnapshot {
  using Date = std::chrono::system_clock::time_point;

  std::string sourceRecordID;
  std::uint64_t steamAppID = 0;
  std::string gameName;
  std::string executableName;
  std::string executablePath;
  std::int64_t processID = 0;
  std::string backend;
  std::string runtimeName;
  std::optional<std::string> runtimeVersion;
  Date startedAt{};
  std::optional<Date> endedAt;
  std::optional<double> durationSeconds;
  std::optional<std::int32_t> exitCode;
  std::optional<std::string> failureCategory;
  std::optional<SteamGameLogEvidence> logEvidence;
  std::optional<bool> canonicalFailure;
  std::optional<Date> attributionEndedAt;
  std::optional<std::string> reportKey;
  std::optional<HighResolutionRunMode> highResolution;
  std::optional<HighResolutionRunMode> msync;
  std::optional<std::vector<DiagnosticsRunProcessSnapshot>> processes;

  // The session's description: its own times, id, report key and verdicts, the rest
  // from its diagnostics record (the failure record, else the display record). The game
  // name is the given one, else the display record's. Pure.
  static DiagnosticsCompatibilityRunSnapshot of(const LocalCompatibilityRunSession& session,
                                                const std::optional<std::string>& gameName = std::nullopt);

  bool operator==(const DiagnosticsCompatibilityRunSnapshot&) const = default;
};

}  // namespace kelmar::history
