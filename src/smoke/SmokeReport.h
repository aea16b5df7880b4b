#pragma once
// The smoke report: the records of one run (settings, runtime, launch cycles, steps,
// verdict), their JSON form (sorted keys, ISO 8601 whole-second dates, absent values
// left out) and the writer. Plain values owned by the run's one task.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "smoke/SmokeConfig.h"
#include "smoke/SteamGatewaySmokeHealthPolicy.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::smoke {

using SmokeDate = std::chrono::system_clock::time_point;

struct RuntimeInfo {
  std::string rootPath;
  std::string wineBinaryPath;
  std::optional<std::string> wineVersion;
  std::string d3dMetalPath;
  std::string gstreamerPath;
  bool operator==(const RuntimeInfo&) const = default;
};

struct ProcessSample {
  SmokeDate sampledAt;
  std::optional<int32_t> steamPID;
  std::optional<int32_t> webhelperPID;
  int64_t processCount = 0;
  int64_t totalResidentBytes = 0;
  std::optional<std::string> uptime;
  std::optional<std::string> windowTitle;
  std::optional<int64_t> windowWidth;
  std::optional<int64_t> windowHeight;
  bool operator==(const ProcessSample&) const = default;

  static ProcessSample from(const steam::SteamProcessSnapshot& snapshot);
};

struct LaunchCycleReport {
  std::string name;
  SmokeDate startedAt;
  std::optional<SmokeDate> endedAt;
  std::vector<std::string> progressPhases;
  std::optional<double> launchDetectedInSeconds;
  std::optional<ProcessSample> detectedSnapshot;
  std::vector<ProcessSample> samples;
  std::optional<SteamGatewaySmokeHealthAssessment> health;
  std::optional<int32_t> stopExitCode;
  std::optional<int32_t> launchExitCode;
  std::vector<std::string> lingeringAfterStop;
  bool operator==(const LaunchCycleReport&) const = default;
};

struct SmokeStep {
  std::string name;
  SmokeDate startedAt;
  std::optional<SmokeDate> endedAt;
  std::string status = "running";
  std::map<std::string, std::string> details;
  bool operator==(const SmokeStep&) const = default;

  // An open step: status "running", started now, no details.
  static SmokeStep started(std::string name, SmokeDate now);
  SmokeStep finished(SmokeDate now) const;
};

struct SmokeReport {
  int64_t schemaVersion = 1;
  std::string status = "running";
  SmokeDate startedAt;
  std::optional<SmokeDate> endedAt;
  std::optional<std::string> gitCommit;
  SmokeConfig config;
  std::optional<RuntimeInfo> runtime;
  std::optional<std::string> prefixPath;
  std::vector<LaunchCycleReport> launches;
  std::vector<std::string> lingeringProcesses;
  std::optional<std::string> failure;
  std::vector<SmokeStep> steps;
  bool operator==(const SmokeReport&) const = default;

  static SmokeReport make(const SmokeConfig& config, SmokeDate now);
};

// The JSON forms; decoding requires every key that is not optional and fills no defaults.
void to_json(nlohmann::json& json, const SmokeConfig& value);
void from_json(const nlohmann::json& json, SmokeConfig& value);
void to_json(nlohmann::json& json, const RuntimeInfo& value);
void from_json(const nlohmann::json& json, RuntimeInfo& value);
void to_json(nlohmann::json& json, const ProcessSample& value);
void from_json(const nlohmann::json& json, ProcessSample& value);
void to_json(nlohmann::json& json, const SteamGatewaySmokeHealthAssessment& value);
void from_json(const nlohmann::json& json, SteamGatewaySmokeHealthAssessment& value);
void to_json(nlohmann::json& json, const LaunchCycleReport& value);
void from_json(const nlohmann::json& json, LaunchCycleReport& value);
void to_json(nlohmann::json& json, const SmokeStep& value);
void from_json(const nlohmann::json& json, SmokeStep& value);
void to_json(nlohmann::json& json, const SmokeReport& value);
void from_json(const nlohmann::json& json, SmokeReport& value);

namespace SmokeReportFile {

// The pretty-printed document with sorted keys and "/" written as "\/".
std::string encode(const SmokeReport& report);
// Creates the report's folder and its parents, then writes the document atomically
// to config.reportURL. Throws the file system's or the encoder's error.
void write(const SmokeReport& report);

}  // namespace SmokeReportFile
}  // namespace kelmar::smoke
