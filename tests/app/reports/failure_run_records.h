#pragma once
// Run records of a game that crashed or quit, for the failure flow's tests.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "history/LocalCompatibilityRunRecord.h"
#include "history/SteamGameLogEvidence.h"

namespace kelmar::app::reports::testing {

using Date = std::chrono::system_clock::time_point;

inline constexpr std::int32_t kAccessViolation = static_cast<std::int32_t>(0xC0000005u);

// A run of the game's own executable from `start` to `end` (open when absent) that
// ended with `exitCode` (an access violation by default).
inline history::LocalCompatibilityRunRecord gameRun(std::uint64_t appID, Date start, std::optional<Date> end,
                                                    std::int32_t exitCode = kAccessViolation,
                                                    history::LocalCompatibilityBackend backend =
                                                        history::LocalCompatibilityBackend::dxmt) {
  history::LocalCompatibilityRunRecord record;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
  record.id = std::to_string(appID) + "-100-" + std::to_string(seconds);
  record.steamAppID = appID;
  record.gameName = "Game " + std::to_string(appID);
  record.executableName = "game.exe";
  record.executablePath = "C:/Program Files (x86)/Steam/steamapps/common/Game/game.exe";
  record.processID = 100;
  record.backend = backend;
  record.startedAt = start;
  record.endedAt = end;
  if (end) {
    record.durationSeconds = std::chrono::duration<double>(*end - start).count();
    record.exitCode = exitCode;
  }
  record.importedAt = start;
  return record;
}

// The known input-source crash: app 1382330's game.exe ending without a window on an
// access violation caught in a user callback.
inline history::LocalCompatibilityRunRecord inputSourceCrash(Date start, Date end) {
  auto record = gameRun(1382330, start, end);
  history::SteamGameLogEvidence evidence;
  evidence.excerpt = {"0024:err:seh:user_callback_handler ignoring exception c0000005"};
  evidence.showedWindow = false;
  record.logEvidence = evidence;
  return record;
}

}  // namespace kelmar::app::reports::testing
