#pragma once
// The outside world of the session tasks that run beside a running Windows Steam: the
// library reads behind the install and protected-game advisories, the game window
// watch, the registry-scoped fixes and the library watcher's intervals. Each absent
// seam is the real one (`withDefaults`); tests put fakes in its place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "app/compatibility/CompatibilityRecipePresentations.h"
#include "evidence/SteamGameWindowObservation.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"

namespace kelmar::app::compatibility {

// The protected-game step's read: the installed games and the protected-game
// advisory candidates among them.
struct ProtectedGameScan {
  std::set<uint64_t> installedAppIDs;
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> candidates;
};

struct CompatibilitySessionEnvironment {
  using HostProcess = evidence::SteamGameWindowSampler::HostProcess;
  using GameProcessesEnded = std::function<void(const std::vector<HostProcess>& exitedWithoutWindow)>;

  // Blocking, on a worker: the installed games and their install candidates; absent
  // when the library cannot be read.
  std::function<std::optional<CompatibilityRecipeViewModel::PendingAdvisorySnapshot>(bool automaticNWJSLaunchEnabled)>
      pendingAdvisorySnapshot;
  // Blocking, on a worker: the Steam bottle's games against the backend plans; absent
  // when the library cannot be read.
  std::function<std::optional<ProtectedGameScan>(const std::filesystem::path& steamBottle)> protectedGameScan;
  // Blocking, on a worker, until `stop`: the game window watch over the Steam bottle's
  // processes.
  std::function<void(const std::filesystem::path& steamBottle, std::stop_token stop, GameProcessesEnded onGameProcessesEnded)>
      observeGameWindows;
  // Blocking, on a worker, with the Steam-operation gate held: the runtime with the
  // required fingerprint found and the registry-scoped fixes applied to the bottle;
  // false (nothing done, nothing logged) when no prepared runtime matches.
  std::function<bool(const std::filesystem::path& steamBottle, std::stop_token stop)> applyRegistryScopedFixes;
  // The library watcher's quiet period and stream retry, in seconds.
  double watcherDebounceInterval;
  double watcherRetryInterval;

  CompatibilitySessionEnvironment();
  // Every absent seam filled with the real one.
  CompatibilitySessionEnvironment withDefaults() const;
};

namespace CompatibilitySessionReads {

// The library scan of the bottle, the backend plans from the application's store (an
// unreadable store is no plans) and the protected-game candidates of both.
std::optional<ProtectedGameScan> protectedGameScan(const std::filesystem::path& steamBottle,
                                                   const std::filesystem::path& plansURL);

}  // namespace CompatibilitySessionReads

}  // namespace kelmar::app::compatibility
