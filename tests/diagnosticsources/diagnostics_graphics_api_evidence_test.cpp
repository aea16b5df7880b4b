// The Unity graphics API findings of a run from its collected player logs: the run's game
// folder, the run's window, the log's own game folders, and the Direct3D declarations.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "diagnosticsources/DiagnosticsGraphicsAPIEvidence.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {
namespace {
namespace diagnostics_graphics_api_evidence_test {

using Clock = std::chrono::system_clock;
using Kind = DiagnosticsGraphicsAPIEvidence::Kind;
using library::ObservedGraphicsAPI;

const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1'700'000'000));

history::DiagnosticsCompatibilityRunSnapshot apiRun(const char* path = "C:\\Steam\\steamapps\\common\\Ember\\Ember.exe") {
  history::DiagnosticsCompatibilityRunSnapshot snapshot;
  snapshot.executablePath = path;
  snapshot.startedAt = kStart;
  snapshot.endedAt = kStart + std::chrono::minutes(10);
  return snapshot;
}

diagnostics::CollectedLogSource playerLog(std::string text, Clock::time_point at, std::string name = "game/x/Player.log",
                             std::string folder = "logs/games") {
  return {std::move(name), std::move(folder), "log", std::move(text), at, std::nullopt, false};
}

const std::string kOwnData = "Mono path[0] = 'C:/Steam/steamapps/common/Ember/Ember_Data/Managed'\n";

TEST(DiagnosticsGraphicsAPIEvidence, ReadsTheRunsOwnPlayerLogs) {
  const auto at = kStart + std::chrono::minutes(1);
  const std::string declarations = "Forcing GfxDevice: Direct3D 12\nVersion:  Direct3D 11.0 [level 11.1]\n";
  const std::vector<diagnostics::CollectedLogSource> sources = {
      playerLog(kOwnData + declarations + "Version: Direct3D 11.0\n", at, "game/x/PLAYER.LOG"),
      playerLog(kOwnData + "Version: Direct3D 11.0\n", at + std::chrono::seconds(1)),
      playerLog(kOwnData + "Version: OpenGL 4.1\nVersion: Vulkan 1.2\n", at),
      playerLog(kOwnData + declarations, kStart - std::chrono::seconds(1)),
      playerLog(kOwnData + declarations, kStart + std::chrono::minutes(11)),
      playerLog(kOwnData + declarations, at, "game/x/Player-prev.log"),
      playerLog(kOwnData + declarations, at, "game/x/Player.log", "logs/kelmar"),
      playerLog(kOwnData + "Mono path[0] = 'C:/Steam/steamapps/common/Other/Data'\n" + declarations, at),
      playerLog("Mono path[0] = 'C:/Tools/Data'\n" + declarations, at),
      playerLog(declarations, at),
  };
  const auto found = graphicsAPIEvidence(sources, apiRun(), Clock::now());
  const std::vector<DiagnosticsGraphicsAPIEvidence> expected = {
      {ObservedGraphicsAPI::direct3D12, Kind::requestedAPI, "unity-player-log", at},
      {ObservedGraphicsAPI::direct3D11, Kind::reportedAPI, "unity-player-log", at},
      {ObservedGraphicsAPI::direct3D11, Kind::reportedAPI, "unity-player-log", at + std::chrono::seconds(1)},
  };
  EXPECT_EQ(found, expected);
  const nlohmann::json json = found.front();
  EXPECT_EQ(json["api"], "direct3D12");
  EXPECT_EQ(json["kind"], "requestedAPI");
  EXPECT_EQ(json.get<DiagnosticsGraphicsAPIEvidence>(), found.front());
}

TEST(DiagnosticsGraphicsAPIEvidence, NothingForAnExecutableOutsideAGameFolder) {
  const std::vector<diagnostics::CollectedLogSource> sources = {
      playerLog(kOwnData + "Version: Direct3D 11.0\n", kStart + std::chrono::minutes(1))};
  EXPECT_TRUE(graphicsAPIEvidence(sources, apiRun("C:\\Steam\\steamapps\\common\\Ember.exe"), Clock::now()).empty());
  EXPECT_TRUE(graphicsAPIEvidence(sources, apiRun("C:\\Games\\Ember\\Ember.exe"), Clock::now()).empty());
}

}  // namespace diagnostics_graphics_api_evidence_test
}  // namespace
}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
