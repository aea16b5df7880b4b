#pragma once
// When each app was last requested through the running Steam, in memory for the life
// of the process. Requests are recorded before they can fail, so a failed or cancelled
// one still counts as the user's (or the system's) start of the game.
#include <chrono>
#include <cstdint>
#include <optional>

namespace kelmar::steam::SteamAppRequestLog {

using Date = std::chrono::system_clock::time_point;

// Overwrites the app's entry; entries are never removed.
void record(std::uint64_t appID, Date at = std::chrono::system_clock::now());
std::optional<Date> lastRequestedAt(std::uint64_t appID);

}  // namespace kelmar::steam::SteamAppRequestLog
