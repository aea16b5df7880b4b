#pragma once
// Run records as the run history stores them, built field by field for the session,
// evidence and recovery tests.
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "base/Json.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history {
// Failures print a record in its stored form.
inline void PrintTo(const LocalCompatibilityRunRecord& record, std::ostream* out) { *out << nlohmann::json(record).dump(); }
}  // namespace kelmar::history

namespace kelmar::history::testing {

using Date = std::chrono::system_clock::time_point;

// 2026-12-15T12:00:00Z plus the given seconds.
inline Date t(double seconds) {
  static const Date base = *Json::parseISO8601("2026-12-15T12:00:00Z");
  return base + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

inline constexpr const char* kGamePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Game.exe";

class RecordBuilder {
 public:
  RecordBuilder(std::string id, std::uint64_t appID, Date startedAt) {
    record_.id = std::move(id);
    record_.steamAppID = appID;
    record_.gameName = "Game";
    record_.executableName = "Game.exe";
    record_.executablePath = kGamePath;
    record_.processID = 100;
    record_.backend = LocalCompatibilityBackend::wineBuiltin;
    record_.runtimeName = "Windows Steam setup";
    record_.macOSVersion = "14.5";
    record_.hardware = "arm64";
    record_.startedAt = startedAt;
    record_.importedAt = startedAt;
  }
  RecordBuilder& backend(LocalCompatibilityBackend value) {
    record_.backend = value;
    return *this;
  }
  RecordBuilder& executable(const std::string& name, const std::string& path) {
    record_.executableName = name;
    record_.executablePath = path;
    return *this;
  }
  RecordBuilder& pid(std::int64_t value) {
    record_.processID = value;
    return *this;
  }
  // Ended after `seconds`.
  RecordBuilder& ran(double seconds) {
    record_.endedAt =
        record_.startedAt + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
    record_.durationSeconds = seconds;
    return *this;
  }
  RecordBuilder& exit(std::int32_t code) {
    record_.exitCode = code;
    return *this;
  }
  // Log evidence with no errors and the given flags and lines.
  RecordBuilder& evidence(nlohmann::json flags = nlohmann::json::object()) {
    nlohmann::json value{{"hardErrorCount", 0}, {"softErrorCount", 0}, {"excerpt", nlohmann::json::array()}};
    value.update(flags);
    return set("logEvidence", value);
  }
  RecordBuilder& boundary(std::string id, Date startedAt, std::optional<Date> endedAt = std::nullopt) {
    record_.runBoundary = CompatibilityRunBoundary{std::move(id), std::nullopt, startedAt, endedAt};
    return *this;
  }
  // One field given in its stored form, decoded as the run history decodes it; the
  // other fields keep their exact values.
  RecordBuilder& set(const std::string& key, nlohmann::json value) {
    nlohmann::json stored = record_;
    stored[key] = std::move(value);
    const auto decoded = stored.get<LocalCompatibilityRunRecord>();
#define KELMAR_TAKE(field)          \
  if (key == #field) {              \
    record_.field = decoded.field;  \
    return *this;                   \
  }
    KELMAR_TAKE(id) KELMAR_TAKE(steamAppID) KELMAR_TAKE(gameName) KELMAR_TAKE(executableName)
    KELMAR_TAKE(executablePath) KELMAR_TAKE(processID) KELMAR_TAKE(backend) KELMAR_TAKE(runtimeName)
    KELMAR_TAKE(runtimeVersion) KELMAR_TAKE(macOSVersion) KELMAR_TAKE(hardware) KELMAR_TAKE(startedAt)
    KELMAR_TAKE(endedAt) KELMAR_TAKE(durationSeconds) KELMAR_TAKE(exitCode) KELMAR_TAKE(failureCategory)
    KELMAR_TAKE(logEvidence) KELMAR_TAKE(warningCategory) KELMAR_TAKE(source) KELMAR_TAKE(importedAt)
    KELMAR_TAKE(runBoundary) KELMAR_TAKE(highResolution) KELMAR_TAKE(msync) KELMAR_TAKE(unityShutdownCompleted)
    KELMAR_TAKE(d3dMetalD3D11StartupCrash) KELMAR_TAKE(steamRelaunchRequested)
    KELMAR_TAKE(failFastAfterWindowTeardown) KELMAR_TAKE(metalFX)
#undef KELMAR_TAKE
    throw std::invalid_argument("no run record field " + key);
  }
  operator LocalCompatibilityRunRecord() const { return record_; }
  LocalCompatibilityRunRecord build() const { return record_; }

 private:
  LocalCompatibilityRunRecord record_;
};

// The stored object of a record, as the run history writes it.
inline nlohmann::json stored(const LocalCompatibilityRunRecord& record) { return record; }

// A native run on Wine's own OpenGL that stopped at once on a legacy-only context.
inline LocalCompatibilityRunRecord legacyOpenGLFailure(std::string id, std::uint64_t appID, Date startedAt,
                                                       double seconds = 5) {
  return RecordBuilder(std::move(id), appID, startedAt)
      .ran(seconds)
      .exit(1)
      .evidence({{"openGLLegacyContextOnly", true}, {"showedWindow", false}});
}

// A WineMetalGL run that showed a window and quit cleanly.
inline LocalCompatibilityRunRecord wineMetalGLSuccess(std::string id, std::uint64_t appID, Date startedAt,
                                                      double seconds = 40) {
  return RecordBuilder(std::move(id), appID, startedAt)
      .backend(LocalCompatibilityBackend::wineMetalGL)
      .ran(seconds)
      .exit(0)
      .evidence({{"showedWindow", true}});
}

}  // namespace kelmar::history::testing
