// The recipe catalog refresh and the advisory queue's Steam session: when the signed
// recipe catalog is fetched, when a changed catalog is applied to the Steam bottle, and
// which Steam session the advisory queue belongs to.
#include "app/gateway/RuntimeGatewayRecipeRefresh.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "app/shell/ShellNotifications.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/Uuid.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "launch/LaunchJournalEnvironmentArchive.h"
#include "launch/journal/ScopedLaunchRecordHandoff.h"
#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeClient.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/reconciliation/CompatibilityRecipeLaunchPreparation.h"
#include "recipes/CompatibilityRecipeRefreshCoordinator.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"

namespace kelmar::app::gateway {

namespace {

constexpr const char* kRefreshOperation = "Refresh compatibility recipe catalog";

// Whether an environment rebuild has set the journals aside and not yet settled them.
bool environmentArchivePending() {
  const launch::ScopedLaunchRecordHandoff handoff{core::AppPaths::compatibilityLaunchTransactionURL(),
                                                  core::AppPaths::compatibilityLaunchSnapshotsURL(),
                                                  core::AppPaths::compatibilityLaunchBackupsDir()};
  return launch::LaunchJournalEnvironmentArchive::forHandoff(handoff).isPending();
}

}  // namespace

platform::NotificationCenter& RuntimeGatewayModel::notificationCenter() const {
  return environment_.notificationCenter ? *environment_.notificationCenter : platform::NotificationCenter::defaultCenter();
}

bool RuntimeGatewayModel::reconcileCompatibilityRecipesFromCache(const std::filesystem::path& steamBottle) {
  std::vector<library::SteamInstalledGame> inventory;
  try {
    inventory = library::SteamLibraryInventoryScanner::scan(steamBottle);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Scan Steam library for compatibility recipes", error);
  }
  const auto verifier = recipes::CompatibilityRecipeCatalogVerifier::current();
  const recipes::CompatibilityRecipeCatalogStore store(core::AppPaths::compatibilityRecipesDir());
  // Applied while Steam is stopped: the launch options are for the next session, whose
  // hosts are not known yet; those the last session declared stand for them (none
  // before any session), and the launch preparation reconciles again with the new ones.
  recipes::CompatibilityRecipeExecutor executor;
  executor.wrapperHosts = [] { return recipes::CompatibilityRecipeExecutor::sessionWrapperHosts(); };
  return recipes::CompatibilityRecipeLaunchCoordinator::prepare(
      steamBottle, inventory, nullptr, nullptr, std::chrono::system_clock::now(), verifier, store, executor,
      recipes::CompatibilityRecipeLaunchCoordinator::PrepareHooks::standard());
}

void RuntimeGatewayModel::scheduleCompatibilityRecipeCatalogRefresh(bool force) {
  // Everything the worker needs, taken now: the model may be gone by the time it runs.
  recipes::CompatibilityRecipeRefreshCoordinator* coordinator = services_.compatibilityRecipeRefreshCoordinator;
  recipes::CompatibilityRecipeSteamOperationGate* gate = services_.compatibilityRecipeSteamOperationGate;
  std::shared_ptr<const recipes::CompatibilityRecipeCatalogFetching> client = environment_.recipeCatalogClient;
  std::function<bool()> reconcile = environment_.reconcileRecipesFromCache;
  if (!reconcile) reconcile = [bottle = steamBottle_] { return reconcileCompatibilityRecipesFromCache(bottle); };
  platform::NotificationCenter* center = &notificationCenter();
  std::weak_ptr<int> alive = alive_;
  runOnWorker(async::Priority::utility, [=, this] {
    // 1, 2. The inputs of this pass, then the refresh (which never throws).
    try {
      const auto standardClient =
          client ? std::shared_ptr<const recipes::CompatibilityRecipeCatalogFetching>()
                 : std::make_shared<const recipes::CompatibilityRecipeClient>(recipes::CompatibilityRecipeClient::standard());
      const auto verifier = recipes::CompatibilityRecipeCatalogVerifier::current();
      const recipes::CompatibilityRecipeCatalogStore store(core::AppPaths::compatibilityRecipesDir());
      coordinator->refreshIfNeeded(force, client ? *client : *standardClient, verifier, store);
    } catch (const std::exception& error) {
      core::KelmarLog::failure(kRefreshOperation, error);
    }
    // 3. Whether or not anything was fetched, a change still owed is applied while
    // Steam is stopped and nothing else changes the runtime; the gate orders it behind
    // Steam starts and stops. The state is the main thread's, so it is asked there.
    if (coordinator->reconcileIsPending()) {
      const std::int64_t generation = coordinator->fetchGeneration();
      try {
        gate->withLock([&] {
          const bool admitted = async::answeredOnMainThread([this, alive] {
            return !alive.expired() && state_.steamState() == SteamGatewaySteamState::stopped &&
                   state_.runtimeMutation() == ui::RuntimeGatewayMutation::idle;
          });
          if (!admitted || environmentArchivePending()) return;
          if (reconcile()) coordinator->markReconcileFinished(generation);
        });
      } catch (const std::exception& error) {
        core::KelmarLog::failure("Reconcile compatibility recipes", error);
      }
    }
    // 4, 5.
    async::mainThread().post([this, alive, center] {
      center->post(ShellNotification::compatibilityRecipeCatalogDidRefresh);
      if (alive.expired()) return;
      const auto& queue = state_.compatibilityRecipeAdvisoryState();
      if (queue.steamSessionID() && queue.isLibraryBaselineReady() &&
          operations_.scheduleCompatibilityRecipeInstallAdvisoryScan)
        operations_.scheduleCompatibilityRecipeInstallAdvisoryScan(*queue.steamSessionID(), true);
    });
  });
}

namespace {

// The advisory queue a view's model left when the view went, with the Steam process
// its session ran with. Process-wide, since the next model is made after the last one
// went; main thread only.
struct HandedOverAdvisories {
  compatibility::CompatibilityRecipeAdvisoryState queue;
  std::optional<std::int32_t> steamPID;
};

std::optional<HandedOverAdvisories>& handedOverAdvisories() {
  // Never destroyed, as the other statics with a destructor: nothing that runs on during
  // the exit finds it gone.
  static std::optional<HandedOverAdvisories>& handedOver = *new std::optional<HandedOverAdvisories>();
  return handedOver;
}

}  // namespace

void RuntimeGatewayModel::handOverCompatibilityRecipeAdvisories() {
  const auto& queue = state_.compatibilityRecipeAdvisoryState();
  // A model that never had a session has nothing of its own: what an earlier one left
  // waits on for the next.
  if (queue == compatibility::CompatibilityRecipeAdvisoryState{}) return;
  const auto& snapshot = state_.steamProcessSnapshot();
  handedOverAdvisories() =
      HandedOverAdvisories{queue, queue.steamSessionID() && snapshot ? snapshot->steamPID : std::nullopt};
}

std::string RuntimeGatewayModel::beginCompatibilityRecipeSteamSession() {
  std::string id = Uuid::random();
  auto queue = state_.compatibilityRecipeAdvisoryState();
  auto handedOver = std::exchange(handedOverAdvisories(), std::nullopt);
  const auto& snapshot = state_.steamProcessSnapshot();
  if (handedOver && handedOver->steamPID && snapshot && snapshot->steamPID == handedOver->steamPID) {
    queue = std::move(handedOver->queue);
    queue.continueSteamSession(id);
  } else {
    if (handedOver) queue = std::move(handedOver->queue);
    queue.beginSteamSession(id);
  }
  set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
  return id;
}

void RuntimeGatewayModel::endCompatibilityRecipeSteamSession() {
  for (RuntimeGatewayTask* task :
       {&state_.compatibilityRecipeLibraryBootstrapTask, &state_.compatibilityRecipeInstallAdvisoryScanTask}) {
    if (*task) (*task)->request_stop();
    task->reset();
  }
  state_.compatibilityRecipeInstallAdvisoryScanToken.reset();
  state_.compatibilityRecipeInstallAdvisoryScanNeedsRepeat = false;
  state_.compatibilityRecipeInstallAdvisoryScanRepeatNeedsBackendPolicy = false;
  auto queue = state_.compatibilityRecipeAdvisoryState();
  queue.resetSteamSession();
  set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
}

bool RuntimeGatewayModel::isCompatibilityRecipeSteamSessionActive(const std::string& sessionID) const {
  return state_.steamState() == SteamGatewaySteamState::running &&
         state_.compatibilityRecipeAdvisoryState().isActive(sessionID);
}

void RuntimeGatewayModel::registerCompatibilityRecipeLibrarySnapshot(const std::set<uint64_t>& appIDs,
                                                                    const std::string& sessionID) {
  auto queue = state_.compatibilityRecipeAdvisoryState();
  queue.registerLibrary(appIDs, sessionID);
  set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
}

}  // namespace kelmar::app::gateway
