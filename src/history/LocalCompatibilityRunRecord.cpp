#include "history/LocalCompatibilityRunRecord.h"

#include <algorithm>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Json.h"

namespace kelmar::history::LocalCompatibilityStore {

std::vector<LocalCompatibilityRunRecord> load(const std::filesystem::path& url) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(url, ec))) return {};
  const auto document = Json::parse(AtomicFile::read(url));
  if (!document.is_object()) throw Json::DecodingError("the run history document must be an object");
  Json::required<std::int64_t>(document, "schemaVersion");
  Json::requiredDateISO(document, "updatedAt");
  auto records = document.find("records");
  if (records == document.end() || !records->is_array()) throw Json::DecodingError("missing key \"records\"");
  std::vector<LocalCompatibilityRunRecord> out;
  out.reserve(records->size());
  for (const auto& stored : *records) {
    LocalCompatibilityRunRecord record;
    record.id = Json::required<std::string>(stored, "id");
    auto appID = stored.find("steamAppID");
    if (appID == stored.end() || !appID->is_number_integer() || (appID->is_number_integer() && !appID->is_number_unsigned() && appID->get<std::int64_t>() < 0))
      throw Json::DecodingError("bad value for \"steamAppID\"");
    record.steamAppID = appID->get<std::uint64_t>();
    record.startedAt = Json::requiredDateISO(stored, "startedAt");
    if (auto backend = stored.find("backend"); backend != stored.end() && backend->is_string())
      record.backend = localCompatibilityBackendFromRaw(backend->get<std::string>()).value_or(LocalCompatibilityBackend::unknown);
    record.stored = stored;
    out.push_back(std::move(record));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.startedAt > b.startedAt; });
  return out;
}

std::mutex& publicationLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace kelmar::history::LocalCompatibilityStore
