#pragma once
// The Play flow of one game: make sure Steam runs (starting it, with the input-source
// preparation before Steam's start, when it is stopped), ask it to run the game's app
// id, then follow the game's processes until they appear and until they are gone.
// Every effect goes through the GamePlayEnvironment.
//
// Main thread. The flow itself runs on a thread of its own with a stop token; each
// phase or notice change it makes is posted to the main thread and applied only while
// its flow is still the current one, so a result that lands after cancel() never
// overwrites the idle phase cancel() set.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/gateway/GamePlayEnvironment.h"
#include "ui/presentation/GamePlayPhase.h"
#include "app/shell/ShellChangeObservers.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"
#include "platform/NotificationCenter.h"

namespace kelmar::app::gateway {

// The cancellation flag of one started flow, read by the preparation step inside
// Steam's launch, which is not the flow's worker.
class PlayCancellation {
 public:
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  bool isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
};

class GamePlayCoordinator {
 public:
  using Failure = ui::GamePlayPhase::Failure;
  // How the flow follows the game: a look every 2 s for up to 180 s, then every 5 s
  // while it runs.
  static constexpr double kWaitStepSeconds = 2;
  static constexpr double kWaitLimitSeconds = 180;
  static constexpr double kRunningStepSeconds = 5;

  explicit GamePlayCoordinator(GamePlayEnvironment environment);
  ~GamePlayCoordinator();
  GamePlayCoordinator(const GamePlayCoordinator&) = delete;
  GamePlayCoordinator& operator=(const GamePlayCoordinator&) = delete;

  const ui::GamePlayPhase& phase() const { return phase_; }
  const std::optional<std::string>& notice() const { return notice_; }
  SteamGatewaySteamState steamState() const;
  const GamePlayEnvironment& environment() const { return environment_; }

  // Starts the flow for the plan's game and returns true at once; false, changing
  // nothing, while a flow is busy or while Steam is neither stopped nor running.
  bool play(const graphics::plans::GraphicsBackendPlan& plan);
  // Stops the current flow and returns to idle; safe at any time.
  void cancel();
  // At quit: stops every flow this coordinator started, as cancel() does.
  void stopFlows();
  // Whether a flow it started still runs; the threads of those that have ended are
  // joined. A coordinator dropped with flows running asks them to stop and lets them
  // end on their own: they touch only what they own.
  bool flowsRunning();
  // failed becomes idle; any other phase stays.
  void dismissFailure();
  // When the run request of the current flow went to Steam; absent outside requested.
  const std::optional<std::chrono::system_clock::time_point>& requestedAt() const { return requestedAt_; }
  // The run history holds a finished run of the game that began after the request: a
  // game shorter than the looks at its processes ran and ended unseen. requested
  // becomes idle (notice cleared) and the flow's watch stops; true when it did.
  bool runRecorded();
  // Steam's state changed: a flow waiting for its game after the request ends the wait
  // once Steam is stopped in the bottle, since the game can no longer come (the user
  // stopped Steam, or it quit by itself). requested becomes idle (notice cleared) and
  // the flow's watch stops, as for a recorded run.
  void steamStateChanged();

  // Observers run on the main thread after the phase or the notice changed.
  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange) {
    return observers_.add(std::move(onChange));
  }

  // Why a game cannot be played as installed; absent when it can.
  static std::optional<Failure> installFailure(const std::optional<library::SteamInstalledGame>& game);
  // The failure a step error stands for.
  static Failure failure(const std::exception_ptr& error, bool steamWasStopped);

 private:
  struct Flow;
  // The flow's worker side: static, since the coordinator may be gone meanwhile; it is
  // reached only through post().
  static void runFlow(const std::shared_ptr<Flow>& flow);
  static void watch(const std::shared_ptr<Flow>& flow);
  static bool isUp(const Flow& flow);
  // Applies `change` on the main thread while `flow` is current and its coordinator lives.
  static void post(const std::shared_ptr<Flow>& flow, std::function<void(GamePlayCoordinator&)> change);
  void setPhase(ui::GamePlayPhase phase);
  // Ends the wait of the current flow: its watch stops and whatever it still posts is
  // dropped; the phase becomes idle, without the notice.
  void endWait();
  void setNotice(std::optional<std::string> notice);

  GamePlayEnvironment environment_;
  ui::GamePlayPhase phase_;
  std::optional<std::string> notice_;
  std::optional<std::chrono::system_clock::time_point> requestedAt_;
  // The last started flow: its stop source (the work handle) and its flag.
  std::optional<std::stop_source> work_;
  std::shared_ptr<PlayCancellation> cancellation_;
  // Every started flow's thread until it has been joined.
  struct FlowThread;
  std::vector<std::unique_ptr<FlowThread>> flowThreads_;
  std::uint64_t generation_ = 0;
  ShellChangeObservers observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app::gateway
