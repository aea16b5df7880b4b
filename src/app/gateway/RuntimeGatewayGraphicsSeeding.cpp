// Graphics component seeding: the graphics translation components of the downloaded
// component set installed into the current baseline runtime, once no other runtime
// change runs and while Steam does not.
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "components/RuntimeComponentLock.h"
#include "components/RuntimeComponentStore.h"
#include "core/KelmarLog.h"
#include "graphics/installers/GraphicsRuntimeComponentInstaller.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::app::gateway {

namespace {

// true or false once the wait has an answer; absent while a task it waits for runs.
std::optional<bool> mutationAnswer(const RuntimeGatewayState& state) {
  // Only three kinds of change are worth waiting for, and only while their task exists:
  // preparingRuntime with a task gives no answer yet, without one it gives false. An idle slot
  // answers true only if publication recovery has completed. Other changes, graphics installation
  // among them, answer false at once.
  switch (state.runtimeMutation()) {
    case ui::RuntimeGatewayMutation::idle:
      return state.runtimePublicationRecoveryCompleted;
    case ui::RuntimeGatewayMutation::recoveringRuntime:
      return state.runtimePublicationRecoveryTask ? std::nullopt : std::optional<bool>(false);
    case ui::RuntimeGatewayMutation::importingAppleGraphics:
      return state.appleGraphicsImportTask ? std::nullopt : std::optional<bool>(false);
    case ui::RuntimeGatewayMutation::preparingRuntime:
      return state.runtimePreparationTask ? std::nullopt : std::optional<bool>(false);
    default:
      return false;
  }
}

graphics::installers::LockEntry entry(const components::RuntimeComponentResolvedSet& set,
                                                                          components::RuntimeComponentID id) {
  // A component missing from the set becomes an empty entry rather than an error.
  const auto found = set.components.find(id);
  if (found == set.components.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Calls done either at once, before returning, or later from an observer, so callers must not
// count on either. It gets true only for an idle slot with recovery completed.
void RuntimeGatewayModel::waitForRuntimeMutationBeforeGraphicsSeed(std::function<void(bool)> done) {
  // 1.
  if (!state_.runtimePublicationRecoveryCompleted) refreshRuntimeReports();
  // 2. The tasks waited for end by releasing the slot, which the observers hear of.
  if (const auto answer = mutationAnswer(state_)) {
    done(*answer);
    return;
  }
  struct Waiter {
    platform::NotificationCenter::Token token;
    std::function<void(bool)> done;
  };
  // Shared because the observer closure needs the waiter before observe has returned the token
  // that is stored in it.
  auto waiter = std::make_shared<Waiter>();
  waiter->done = std::move(done);
  // The observation holds the waiter, and the waiter the observation, until the answer.
  waiter->token = observe([this, waiter] {
    if (!waiter->done) return;
    const auto answer = mutationAnswer(state_);
    if (!answer) return;
    // The callback is taken out before it runs, because it may change the state and bring the
    // observer back in; the test at the top then returns early.
    auto finish = std::move(waiter->done);
    // A moved-from std::function has no guaranteed value, so it is emptied explicitly for that
    // test.
    waiter->done = nullptr;
    // Moving the token to a local breaks the ownership cycle; it is released when this scope ends,
    // after finish has returned.
    platform::NotificationCenter::Token ending = std::move(waiter->token);
    finish(*answer);
  });
}

// While the model lives, done is called after a skip or a failure as well as after an install, so
// it means the attempt is over, not that components were installed.
void RuntimeGatewayModel::seedGraphicsRuntimeComponentsIfAvailable(std::function<void()> done) {
  std::weak_ptr<int> alive = alive_;
  auto finished = [done] {
    if (done) done();
  };
  // A positive answer is not enough: the slot is checked again, along with quitting, a running
  // operation, a standing failure and a seed already under way.
  waitForRuntimeMutationBeforeGraphicsSeed([this, alive, finished](bool proceed) {
    if (alive.expired()) return;
    // 1, 2.
    if (!proceed || quitInProgress() || state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle ||
        state_.runtimeOperation().isActive() || state_.failure() || state_.graphicsComponentSeedTask) {
      finished();
      return;
    }
    // 3.
    const components::RuntimeComponentStore defaultStore = components::RuntimeComponentStore::standard();
    const components::RuntimeComponentStore& store =
        services_.runtimeComponentStore ? *services_.runtimeComponentStore : defaultStore;
    const auto fingerprint =
        baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt, defaultStore, runtimeDir_);
    const auto runtime = baseline::SteamBaselineRuntimeLocator::preferred(runtimeDir_, fingerprint);
    if (!runtime) {
      finished();
      return;
    }
    // 4.
    components::RuntimeComponentResolvedSet componentSet;
    try {
      componentSet = environment_.loadResolvedComponents ? environment_.loadResolvedComponents() : store.loadResolvedSet();
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Load resolved runtime components for graphics install", error);
      // The slot has not been taken yet, so these early exits have nothing to release.
      finished();
      return;
    }
    // 5. Not retried until the view task runs again.
    const bool steamClientRunning =
        environment_.steamClientRunning ? environment_.steamClientRunning() : steam::SteamProcessMonitor::isRunningSync();
    // Both sources must agree that Steam is down: a client started outside the model can be
    // running while the state still says stopped.
    if (state_.steamState() != SteamGatewaySteamState::stopped || steamClientRunning) {
      core::KelmarLog::info("Install graphics components into runtime", "deferred while Steam runs");
      finished();
      return;
    }
    // 6-8. The slot and the task handle are taken together, before any wait.
    if (state_.runtimeReportRefreshTask) state_.runtimeReportRefreshTask->request_stop();
    // The refresh in progress is asked to stop and forgotten; the one started after the install
    // takes its place.
    state_.runtimeReportRefreshTask.reset();
    state_.runtimeReportRefreshID.reset();
    set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::installingGraphicsComponents);
    // The handle marks the seed as under way, which makes a second call give up at the checks
    // above.
    state_.graphicsComponentSeedTask.emplace();
    using components::RuntimeComponentID;
    graphics::installers::GraphicsRuntimeComponentInstaller::LockEntries entries{
        entry(componentSet, RuntimeComponentID::dxmt), entry(componentSet, RuntimeComponentID::dxvk),
        entry(componentSet, RuntimeComponentID::winemono), entry(componentSet, RuntimeComponentID::winemetalgl)};
    auto install = environment_.installGraphicsComponents;
    // The closure carries its own copies of the runtime, entries and hook, so the worker part does
    // not read the model.
    runOnWorker(async::Priority::utility, [this, alive, finished, install, runtime = *runtime,
                                           entries = std::move(entries)] {
      try {
        if (install) {
          install(runtime, entries);
        } else {
          graphics::installers::GraphicsRuntimeComponentInstaller::installAvailable(runtime, entries);
        }
      } catch (const std::exception& error) {
        // A failed install is logged and goes on to the same ending, since the slot has to be
        // released either way.
        core::KelmarLog::failure("Install graphics components into runtime", error);
      }
      // 9.
      async::mainThread().post([this, alive, finished] {
        if (alive.expired()) return;
        // Cleared before the slot turns idle, so whoever hears of the idle slot no longer finds a
        // seed under way.
        state_.graphicsComponentSeedTask.reset();
        set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
        // Comes after the release and before finished, so the caller hears of the end once the
        // refresh has been requested.
        refreshRuntimeReports();
        finished();
      });
    });
  });
}

}  // namespace kelmar::app::gateway
