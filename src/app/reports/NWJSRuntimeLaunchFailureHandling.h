#pragma once
// The gateway model's reaction to a failed launch on the managed NW.js runtime, while
// the Steam session it happened in is still the live one: the runtime-launch advisory
// for the game, a launch snapshot describing the failed launch (added only when none
// with the attempt's id is stored), and a de-duplicated report request. Also the
// child-failure advisory the compatibility failure scan asks for first. Main thread;
// file reads on workers, the session checks repeated after each of them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/compatibility/CompatibilityRecipeAdvisoryState.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/reports/PendingFailureReportRequest.h"
#include "app/reports/UtilityWorker.h"
#include "diagnostics/DiagnosticsRecords.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "launch/journal/LaunchSnapshot.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"

namespace kelmar::app::reports {

// The snapshot a failure alone describes; its id is the attempt's, so one attempt
// always gives one snapshot and one report key.
launch::LaunchSnapshot launchSnapshot(const nwjs::NWJSRuntimeLaunchFailure& failure);

// What the look-up off the main thread found of the game.
struct NWJSFailedGame {
  std::optional<library::SteamInstalledGame> installedGame;
  std::optional<graphics::plans::GraphicsBackendPlan> plan;
};
// The failure handler's name: the installed game's, else the plan's, else "Steam App <id>".
std::string handlerGameName(std::uint64_t appID, const NWJSFailedGame& game);
// The child-failure advisory's name: the plan's first.
std::string advisoryGameName(std::uint64_t appID, const NWJSFailedGame& game);

class NWJSRuntimeLaunchFailureHandling {
 public:
  struct Services {
    // The model's Steam diagnostics session (active, or the last ended one).
    std::function<std::optional<diagnostics::SteamDiagnosticsSession>()> diagnosticsSession;
    // Whether the NW.js launch service still serves this session. Default: its shared instance.
    std::function<bool(const std::string& serviceSessionID)> isCurrentFailureSession;
    // Blocking: the installed game (a failed scan is none) and the app's backend plan.
    // Default: the Steam bottle's library scan and backend-plans.json.
    std::function<NWJSFailedGame(std::uint64_t appID)> lookUpGame;
    // Blocking: the snapshot store's answer to adding `snapshot` when its id is missing.
    // Default: the launch snapshot store at `launchSnapshotsURL`.
    std::function<std::optional<launch::LaunchSnapshot>(const launch::LaunchSnapshot& snapshot)> storeSnapshot;
    std::filesystem::path launchSnapshotsURL;  // AppPaths::compatibilityLaunchSnapshotsURL()
    // Blocking: whether the managed recipes route the app through the NW.js runtime
    // wrapper (an entry of any account with the wrapper, the app not disabled); false
    // when the manifest cannot be loaded. Default: the recipe executor's manifest.
    std::function<bool(std::uint64_t appID)> routesThroughRuntimeWrapper;
    std::filesystem::path steamPrefixURL;  // the Steam bottle
    // Runs blocking work at utility priority; `done` back on the main thread.
    std::function<void(std::function<void()> work, std::function<void()> done)> runInBackground;
    PendingFailureReportEntryPoints reports;
  };

  NWJSRuntimeLaunchFailureHandling(gateway::RuntimeGatewayModel& model, Services services);
  ~NWJSRuntimeLaunchFailureHandling();
  NWJSRuntimeLaunchFailureHandling(const NWJSRuntimeLaunchFailureHandling&) = delete;
  NWJSRuntimeLaunchFailureHandling& operator=(const NWJSRuntimeLaunchFailureHandling&) = delete;

  void handleNWJSRuntimeLaunchFailure(const nwjs::NWJSRuntimeLaunchFailure& failure);
  // `done` on the main thread: true when the advisory was queued.
  void presentNWJSRuntimeChildFailureAdvisory(std::uint64_t appID,
                                              const compatibility::CompatibilityRecipeFailureScanIdentity& identity,
                                              const std::string& recipeSessionID, std::function<void(bool)> done);

  // Puts the failure handler into the model's operations.
  void installInto(gateway::RuntimeGatewayModel& model);

 private:
  bool isCurrent(const compatibility::CompatibilityRecipeFailureScanIdentity& identity) const;
  void presentRuntimeLaunchFailureAdvisory(const compatibility::CompatibilityRecipeAdvisoryCandidate& candidate,
                                           const std::string& recipeSessionID);

  gateway::RuntimeGatewayModel& model_;
  Services services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app::reports
