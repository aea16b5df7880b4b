#pragma once
// The recorded game runs as the graphics backend plans read them: each record's app
// and start time, with the record's whole stored object kept so nothing is lost when
// it is handed on. The run history's own rules live with the rest of that subsystem.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/LocalCompatibilityBackend.h"

namespace kelmar::history {

struct LocalCompatibilityRunRecord {
  std::string id;
  std::uint64_t steamAppID = 0;
  std::chrono::system_clock::time_point startedAt{};
  // The backend the run used; `unknown` when the record names none or one this build
  // does not know.
  LocalCompatibilityBackend backend = LocalCompatibilityBackend::unknown;
  nlohmann::json stored = nlohmann::json::object();  // the record as the document holds it

  using StoredList = std::vector<LocalCompatibilityRunRecord>;

  bool operator==(const LocalCompatibilityRunRecord&) const = default;
};

struct LocalCompatibilityRunSession {
  std::string id;
  std::uint64_t steamAppID = 0;
  std::chrono::system_clock::time_point startedAt{};
  std::optional<std::chrono::system_clock::time_point> endedAt;
  std::optional<double> durationSeconds;
  std::vector<LocalCompatibilityRunRecord> records;
  bool operator==(const LocalCompatibilityRunSession&) const = default;
};

namespace LocalCompatibilityStore {

// local-results.json (keys schemaVersion, updatedAt, records; ISO 8601 dates): the
// records sorted by startedAt, newest first. A missing file gives none; a read or
// decoding failure throws.
std::vector<LocalCompatibilityRunRecord> load(const std::filesystem::path& url);

// The process-wide lock under which run history is published. It is taken before the
// plan store's mutation lock, never after; it is not re-entrant.
std::mutex& publicationLock();

// The lock that serialises publishing run records with binding them to plans. It is
// the publication lock under the name its binding callers use: one lock, so a plan
// rebuild's outcome binding can never interleave with a publication. Not re-entrant:
// never take it inside withPublicationLock.
inline std::mutex& correlationPublishLock() { return publicationLock(); }

template <class Body>
auto withPublicationLock(Body&& body) {
  std::lock_guard guard(publicationLock());
  return body();
}

}  // namespace LocalCompatibilityStore
}  // namespace kelmar::history
