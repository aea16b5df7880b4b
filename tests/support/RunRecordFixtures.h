#pragma once
// A finished run of a game as the run history keeps it: ten minutes from its start,
// exit code 0.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::testing {

inline const std::chrono::system_clock::time_point kRunNoon =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + std::chrono::hours(12);

inline history::LocalCompatibilityRunRecord finishedRun(std::uint64_t app, std::chrono::system_clock::time_point startedAt,
                                                        std::string gameName) {
  history::LocalCompatibilityRunRecord r;
  r.steamAppID = app;
  r.processID = 100;
  r.id = std::to_string(app) + "-100-" + std::to_string(startedAt.time_since_epoch().count());
  r.gameName = std::move(gameName);
  r.executableName = "Game.exe";
  r.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Game.exe";
  r.startedAt = startedAt;
  r.endedAt = startedAt + std::chrono::minutes(10);
  r.durationSeconds = 600;
  r.exitCode = 0;
  return r;
}

}  // namespace kelmar::testing
