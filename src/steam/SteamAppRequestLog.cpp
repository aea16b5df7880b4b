/*
 * Keeps one time per app identifier in a process-wide map, with each access under the same mutex.
 */
#include "steam/SteamAppRequestLog.h"

#include <mutex>
#include <unordered_map>

namespace kelmar::steam::SteamAppRequestLog {

namespace {

struct Log {
  std::mutex lock;
  std::unordered_map<std::uint64_t, Date> requests;
};

Log& log() {
  // Never destroyed, so calls made during static destruction still find a live mutex and map.
  static Log& instance = *new Log();
  return instance;
}

}  // namespace

void record(std::uint64_t appID, Date at) {
  std::lock_guard guard(log().lock);
  log().requests[appID] = at;
}

std::optional<Date> lastRequestedAt(std::uint64_t appID) {
  std::lock_guard guard(log().lock);
  auto it = log().requests.find(appID);
  if (it == log().requests.end()) return std::nullopt;
  return it->second;
}

ScopedLogForTesting::ScopedLogForTesting() {
  std::lock_guard guard(log().lock);
  saved_.insert(log().requests.begin(), log().requests.end());
  log().requests.clear();
}

// Drops what was recorded meanwhile; nested scopes must end in reverse order.
ScopedLogForTesting::~ScopedLogForTesting() {
  std::lock_guard guard(log().lock);
  log().requests = {saved_.begin(), saved_.end()};
}

}  // namespace kelmar::steam::SteamAppRequestLog
