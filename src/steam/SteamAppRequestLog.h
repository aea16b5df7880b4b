#pragma once
// When each app was last requested through the running Steam, in memory for the life
// of the process. Requests are recorded before they can fail, so a failed or cancelled
// one still counts as the user's (or the system's) start of the game.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace kelmar::steam::SteamAppRequestLog {

using Date = std::chrono::system_clock::time_point;

// Overwrites the app's entry; entries are never removed.
void record(std::uint64_t appID, Date at = std::chrono::system_clock::now());
std::optional<Date> lastRequestedAt(std::uint64_t appID);

// Test seam: while it lives the log starts empty, and when it ends the log holds again
// exactly what it held before, so a test leaves the process's log as it found it.
class ScopedLogForTesting {
 public:
  ScopedLogForTesting();
  ~ScopedLogForTesting();
  ScopedLogForTesting(const ScopedLogForTesting&) = delete;
  ScopedLogForTesting& operator=(const ScopedLogForTesting&) = delete;

 private:
  std::map<std::uint64_t, Date> saved_;
};

}  // namespace kelmar::steam::SteamAppRequestLog
