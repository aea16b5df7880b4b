#pragma once
// Run records as the run history stores them, built field by field for the session,
// evidence and recovery tests.
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/Json.h"
#include "history/LocalCompatibilityRunRecord.h"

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
    record_.startedAt = startedAt;
    record_.stored = {{"id", record_.id},
                      {"steamAppID", appID},
                      {"startedAt", Json::iso8601(startedAt, true)},
                      {"executableName", "Game.exe"},
                      {"executablePath", kGamePath},
                      {"processID", 100}};
    backend(LocalCompatibilityBackend::wineBuiltin);
  }
  RecordBuilder& backend(LocalCompatibilityBackend value) {
    record_.backend = value;
    record_.stored["backend"] = std::string(rawValue(value));
    return *this;
  }
  RecordBuilder& executable(const std::string& name, const std::string& path) {
    record_.stored["executableName"] = name;
    record_.stored["executablePath"] = path;
    return *this;
  }
  RecordBuilder& pid(std::int64_t value) { return set("processID", value); }
  // Ended after `seconds`.
  RecordBuilder& ran(double seconds) {
    record_.stored["endedAt"] =
        Json::iso8601(record_.startedAt + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)), true);
    return set("durationSeconds", seconds);
  }
  RecordBuilder& exit(std::int32_t code) { return set("exitCode", code); }
  // Log evidence with no errors and the given flags and lines.
  RecordBuilder& evidence(nlohmann::json flags = nlohmann::json::object()) {
    nlohmann::json value{{"hardErrorCount", 0}, {"softErrorCount", 0}, {"excerpt", nlohmann::json::array()}};
    value.update(flags);
    return set("logEvidence", value);
  }
  RecordBuilder& set(const std::string& key, nlohmann::json value) {
    record_.stored[key] = std::move(value);
    return *this;
  }
  operator LocalCompatibilityRunRecord() const { return record_; }
  LocalCompatibilityRunRecord build() const { return record_; }

 private:
  LocalCompatibilityRunRecord record_;
};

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
