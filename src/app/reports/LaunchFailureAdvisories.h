#pragma once
// The advisories offered for a game of the running Steam session that failed to
// launch, one app at a time: a failure of the managed NW.js runtime first; otherwise
// the game's pending recipe fix and the graphics backend change. The failure is known
// from the newest failed run or from game host processes that ended without a window,
// which also schedule a failure check shortly after. Main thread; reads on workers,
// each result checked against the live sessions.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityRecipePresentations.h"
#include "app/compatibility/CompatibilitySessionEnvironment.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/reports/BackendChangeAdvisory.h"
#include "app/reports/PendingFailureReportRequest.h"
#include "app/reports/UtilityWorker.h"
#include "app/shell/ShellChangeObservers.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::app::reports {

class LaunchFailureAdvisories {
 public:
  using HostProcess = compatibility::CompatibilitySessionEnvironment::HostProcess;
  using Identity = compatibility::CompatibilityRecipeFailureScanIdentity;

  static constexpr std::chrono::milliseconds kFailureCheckDelay{700};
  static constexpr int kBackendChangeTries = 30;
  static constexpr std::chrono::milliseconds kBackendChangeInterval{500};

  struct Services {
    // The active Steam diagnostics session's id, or none.
    std::function<std::optional<std::string>()> diagnosticsSessionID;
    // The NW.js child-failure advisory; `done(true)` when it queued one.
    std::function<void(std::uint64_t appID, const Identity&, const std::string& recipeSessionID,
                       std::function<void(bool)> done)>
        presentNWJSRuntimeChildFailureAdvisory;
    // Blocking: the installed games' pending recipe candidates. Default: the recipe
    // view model's snapshot.
    std::function<std::optional<compatibility::CompatibilityRecipeViewModel::PendingAdvisorySnapshot>(bool)>
        pendingAdvisorySnapshot;
    // Default: the NW.js launch service's setting.
    std::function<bool()> automaticNWJSLaunchEnabled;
    // Blocking: the stored backend plans; none readable is an empty list.
    std::function<std::vector<graphics::plans::GraphicsBackendPlan>()> loadPlans;
    // Default: whether the launch-prepare service answers now (read on the main thread).
    std::function<bool()> launchPrepareIsReceiving;
    // Blocking: one read of the backend change answer for the app, given whether the
    // launch-prepare service answers. Default: the plan, in-session route, managed
    // manifest and retry blocker of the application's files.
    std::function<BackendChangeAnswer(std::uint64_t appID, const std::optional<history::LocalCompatibilityRunSession>&,
                                      bool helperAnswers, bool mayWait)>
        readBackendChange;
    std::function<void(std::function<void()> work, std::function<void()> done)> runInBackground;
    // The main thread's timer.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> delay;
  };

  LaunchFailureAdvisories(gateway::RuntimeGatewayModel& model, Services services);
  ~LaunchFailureAdvisories();
  LaunchFailureAdvisories(const LaunchFailureAdvisories&) = delete;
  LaunchFailureAdvisories& operator=(const LaunchFailureAdvisories&) = delete;

  void handleGameProcessesEnded(const std::vector<HostProcess>& exitedWithoutWindow, const std::string& sessionID);
  void presentCompatibilityLaunchFailureAdvisories(std::uint64_t appID, const Identity& identity,
                                                   const std::optional<history::LocalCompatibilityRunSession>& failedRun);
  // `done` when the notice settled (queued or not).
  void presentGraphicsBackendChangeAdvisory(std::uint64_t appID, const Identity& identity,
                                            const std::string& recipeSessionID,
                                            const std::optional<history::LocalCompatibilityRunSession>& failedRun,
                                            std::function<void()> done = {});

  // The window evidence's log detail: "a.exe, b.exe → AppIDs 1, 2".
  static std::string windowEvidenceDetail(const std::vector<HostProcess>& hosts, const std::vector<std::uint64_t>& appIDs);

  // Puts the window watch's game-ended handler into the model's operations.
  void installInto(gateway::RuntimeGatewayModel& model);

 private:
  bool isCurrent(const Identity& identity) const;

  gateway::RuntimeGatewayModel& model_;
  Services services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app::reports
