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

namespace kelmar::history {

struct LocalCompatibilityRunRecord {
  std::string id;
  std::uint64_t steamAppID = 0;
  std::chrono::system_clock::time_point startedAt{};
  nlohmann::json stored = nlohmann::json::object();  // the record as the document holds it

  using StoredList = std::vector<LocalCompatibilityRunRecord>;

  bool operator==(const LocalCompatibilityRunRecord&) const = default;
};

struct LocalCompatibilityRunSession {
  std::string id;
  std::uint64_t steamAppID = 0;
  std::chrono::system_clock::time_point startedAt{};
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

template <class Body>
auto withPublicationLock(Body&& body) {
  std::lock_guard guard(publicationLock());
  return body();
}

}  // namespace LocalCompatibilityStore
}  // namespace kelmar::history
