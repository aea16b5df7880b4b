#include "nwjs/NWJSRuntimeLaunchCommit.h"

#include <algorithm>
#include <system_error>

#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "nwjs/NWJSRuntimeProfile.h"
#include "nwjs/NWJSRuntimeProfileDoctorPaths.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

namespace fs = std::filesystem;
namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;

namespace {

library::SteamInstalledGame installedGame(const Request& request, const fs::path& prefix) {
  std::vector<library::SteamInstalledGame> games;
  try {
    games = library::SteamLibraryInventoryScanner::scan(prefix);
  } catch (...) {
    throw Failure::gameFiles();
  }
  const auto found =
      std::find_if(games.begin(), games.end(), [&](const auto& game) { return game.appID == request.appID; });
  if (found == games.end()) throw Failure::gameFiles();
  return *found;
}

// The profile folder is made with the bottle's own rights, so it must lie where the
// managed layout says profiles live, with links resolved where the path exists.
bool profileIsContained(const fs::path& profileURL, const fs::path& prefix) {
  using NWJSRuntimeProfileDoctor::isContained;
  const NWJSRuntimeProfile::Layout layout{prefix};
  const fs::path driveC = prefix / "drive_c";
  return isContained(layout.rootURL(), driveC) && isContained(driveC, prefix) &&
         isContained(layout.profilesRootURL(), layout.rootURL()) && isContained(profileURL, layout.profilesRootURL());
}

}  // namespace

LaunchRecord record(const Launch& launch, LaunchRecord::Kind kind, const RuntimeSelection& selection,
                    Date startedAt) {
  LaunchRecord out;
  out.id = LaunchRecord::identifier(launch.game.appID, graphics::plans::GraphicsBackend::unknown, kind, startedAt);
  out.steamAppID = launch.game.appID;
  out.gameName = launch.game.name;
  out.executableNames = launch.plan.analysis.executableNames;
  out.backend = graphics::plans::GraphicsBackend::unknown;
  out.launchedAt = startedAt;
  out.reason = "managed_nwjs_runtime";
  out.kind = kind;
  out.runtimeSelection = selection;
  return out;
}

void commit(const Launch& launch, const Request& request, const fs::path& prefix, Date startedAt,
            const recipes::CompatibilityRecipeExecutor& executor, const fs::path& launchRecordsURL) {
  if (!isConfigured(request, prefix, executor)) throw Failure::authorization();
  if (launch.approved.targets.empty()) throw Failure::authorization();
  const auto& target = launch.approved.targets.front();

  const library::SteamInstalledGame game = installedGame(request, prefix);
  if (!game.isReadyForAnalysis()) throw Failure::gameFiles();
  if (game.sizeOnDisk != launch.game.sizeOnDisk) throw Failure::gameFiles();
  if (!PlanStore::canReuseCachedScan(launch.plan, game)) throw Failure::gameFiles();

  if (!profileIsContained(target.profileURL, prefix)) throw Failure::authorization();
  fs::create_directories(target.profileURL);

  if (launch.approved.trialToStart) {
    executor.beginRuntimeWrapperTrial(*launch.approved.trialToStart, std::chrono::system_clock::now(),
                                      request.automatic);
  }

  LaunchRecord prepared = record(launch, LaunchRecord::Kind::preparedProfile, launch.approved.runtimeSelection, startedAt);
  prepared.nativeModules = launch.approved.detection.nativeModules;
  PlanStore::appendLaunchRecords({prepared}, launchRecordsURL, std::chrono::system_clock::now());
}

void commit(const Launch& launch, const Request& request, const fs::path& prefix, Date startedAt) {
  commit(launch, request, prefix, startedAt, recipes::CompatibilityRecipeExecutor(),
         core::AppPaths::compatibilityBackendLaunchesURL());
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
