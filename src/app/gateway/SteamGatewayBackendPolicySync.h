#pragma once
// Keeps the graphics backend plans of the games in the Steam bottle in step with the
// bottle's contents and the prepared runtime, without waiting for the next Steam start.
// Stateless; blocking, so callers run it on a worker. Nothing reaches the user: a
// missing runtime or bottle ends it quietly, store errors are logged.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::app::gateway::SteamGatewayBackendPolicySync {

// Where the sync reads and writes; each absent one is the application's own.
struct Locations {
  std::optional<std::filesystem::path> runtimeDir;
  std::optional<std::filesystem::path> plansURL;
  std::optional<std::filesystem::path> runRecordsURL;
  std::optional<std::filesystem::path> steamBottle;
};

// `componentPaths`: anti-cheat component paths whose cached scans are dropped first
// (empty when nothing is to be invalidated).
void refreshAnalysisCacheForCurrentSteamContainer(const std::vector<std::string>& componentPaths,
                                                  const Locations& locations = {});

}  // namespace kelmar::app::gateway::SteamGatewayBackendPolicySync
