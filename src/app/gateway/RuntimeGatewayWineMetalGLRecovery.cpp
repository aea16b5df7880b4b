// The model's in-session WineMetalGL recovery pass: the decision and the store's work on
// a worker, the model's flag, the session checks, the Play flow's one app request and
// the advisory on the main thread.
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "app/compatibility/CompatibilityRecoveryPreparers.h"
#include "app/compatibility/RuntimeGatewayWineMetalGLRecovery.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/SteamAppRequest.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "launch/preparation/LaunchPrepareService.h"

namespace kelmar::app::gateway {

// Fills a set of service closures that step to the main thread whenever they need the model, then
// runs the blocking pass on a worker with them. `done` is optional and tells whether the pass
// reported an app request.
void RuntimeGatewayModel::runWineMetalGLRecovery(compatibility::RunRecords records,
                                                 compatibility::SteamSession steamSession, std::string recipeSessionID,
                                                 std::function<void(bool requested)> done) {
  std::weak_ptr<int> alive = alive_;
  auto services = compatibility::WineMetalGLRecoveryServices::standard();
  const auto& seams = environment_.wineMetalGLRecovery;
  // Each seam replaces the standard service only when it is set; an empty path or closure leaves
  // the standard one in place.
  if (!seams.storeURL.empty()) services.storeURL = seams.storeURL;
  if (!seams.plansURL.empty()) services.plansURL = seams.plansURL;
  if (seams.userRegistry) services.userRegistry = seams.userRegistry;
  if (seams.retryBlocker) services.retryBlocker = seams.retryBlocker;
  if (seams.now) services.now = seams.now;
  // Asked once, before the worker starts. The pass sees this same answer however late it asks.
  const bool helperAnswers =
      seams.helperAnswers ? seams.helperAnswers() : launch::LaunchPrepareService::shared().isReceiving();
  services.helperAnswers = [helperAnswers] { return helperAnswers; };
  // Test and set happen in one main-thread step, so two passes cannot both get true: while the
  // flag is set, a second begin answers false. A model that has gone also answers false.
  services.begin = [this, alive] {
    return async::answeredOnMainThread([&, this] {
      if (alive.expired() || state_.isRunningWineMetalGLRecovery) return false;
      state_.isRunningWineMetalGLRecovery = true;
      return true;
    });
  };
  // Clears the flag without knowing who set it, so it belongs only after a begin that answered
  // true; otherwise it would end another pass's claim.
  services.end = [this, alive] {
    async::answeredOnMainThread([&, this] {
      if (!alive.expired()) state_.isRunningWineMetalGLRecovery = false;
    });
  };
  // The session must be running and still be the one named by the ID, so a Steam restarted in the
  // meantime does not count. An unset check counts as not current.
  services.sessionIsCurrent = [this, alive](const std::string& steamSessionID) {
    return async::answeredOnMainThread([&, this] {
      return !alive.expired() && state_.steamState() == SteamGatewaySteamState::running &&
             operations_.isSteamDiagnosticsSessionActive &&
             operations_.isSteamDiagnosticsSessionActive(steamSessionID);
    });
  };
  services.requestApp = [this, alive](std::uint64_t appID, std::function<bool()> notStartedAgain) {
    // If the model has gone, the request is an empty one. It has no claim closure, so run() throws
    // runtimeMutationInProgress and no app is requested.
    auto request =
        async::answeredOnMainThread([&, this] { return alive.expired() ? SteamAppRequest() : steamAppRequest(); });
    auto usable = std::move(request.isSessionUsable);
    // run() asks this after taking the slot, so notStartedAgain is tested late, close to the
    // hand-off. If it answers false, run() throws steamNotUsable and gives the slot back.
    request.isSessionUsable = [usable = std::move(usable), notStartedAgain = std::move(notStartedAgain)] {
      return usable && usable() && notStartedAgain();
    };
    request.run(appID);
  };
  // Shared and atomic because the pass sets it through a service closure and the main thread reads
  // it after this function has returned.
  auto requested = std::make_shared<std::atomic<bool>>(false);
  services.requested = [this, alive, requested](const compatibility::WineMetalGLRecoveryServices::Candidate& candidate,
                                                const std::string& recipeSession) {
    // Set before the main-thread step, so the request is still reported to `done` when the model
    // has gone and no advisory can be queued.
    requested->store(true);
    async::answeredOnMainThread([&, this] {
      if (alive.expired()) return;
      // The queue is changed as a copy and stored back whole through set().
      auto queue = state_.compatibilityRecipeAdvisoryState();
      queue.presentWineMetalGLRecoveryAdvisory({candidate.appID, candidate.gameName, "", false}, recipeSession);
      set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
    });
  };
  runOnWorker(async::Priority::utility, [records = std::move(records), steamSession,
                                         recipeSessionID = std::move(recipeSessionID),
                                         services = std::move(services), done = std::move(done),
                                         requested] {
    compatibility::runWineMetalGLRecovery(records, steamSession, recipeSessionID, services);
    if (done) async::mainThread().post([done, requested] { done(requested->load()); });
  });
}

compatibility::CompatibilityRecoveryPreparers::Context RuntimeGatewayModel::recoveryPreparerContext() {
  compatibility::CompatibilityRecoveryPreparers::Context context = environment_.recoveryPreparers;
  // Replaces any mayPrepare the environment's context brought along. It only looks at the slot and
  // does not claim it, so true means idle at that moment and reserves nothing.
  context.mayPrepare = [this, alive = std::weak_ptr<int>(alive_)] {
    return async::answeredOnMainThread([&, this] {
      return !alive.expired() && state_.runtimeMutation() == ui::RuntimeGatewayMutation::idle;
    });
  };
  return context;
}

launch::LaunchPrepareService::Preparer RuntimeGatewayModel::makeWineMetalGLPreparer(const std::filesystem::path& prefixURL) {
  return compatibility::CompatibilityRecoveryPreparers::makeWineMetalGLPreparer(prefixURL, recoveryPreparerContext());
}

launch::LaunchPrepareService::Preparer RuntimeGatewayModel::makeNativeFilePreparer(const std::filesystem::path& prefixURL) {
  return compatibility::CompatibilityRecoveryPreparers::makeNativeFilePreparer(prefixURL, recoveryPreparerContext());
}

}  // namespace kelmar::app::gateway
