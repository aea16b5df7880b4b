// The high-resolution and MSync switches of the Steam bottle: refused while Steam or a
// game is busy; a change made while Steam runs stops Steam, and the model starts it
// again once the stop ends, so the new launch picks the stored preference up.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/gateway/GamePlayCoordinator.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "core/MSyncMode.h"
#include "evidence/SteamGameWindowObservation.h"
#include "platform/UserDefaults.h"
#include "steam/HighResolutionMode.h"

namespace kelmar::app::gateway {

using State = SteamGatewaySteamState;
using Block = HighResolutionSwitchBlock;
using BlockDone = std::function<void(std::optional<Block>)>;

std::optional<Block> RuntimeGatewayModel::immediateHighResolutionSwitchBlock() const {
  const State steam = state_.steamState();
  if (steam == State::launching || steam == State::stopping) return Block::steamBusy;
  if (steam == State::unverified) return Block::steamUnverified;
  if (steam == State::stopped && state_.activeLaunchID()) return Block::steamBusy;
  if (state_.steamStopsInFlight() >= 1) return Block::steamBusy;
  for (const auto& [appID, coordinator] : gamePlayCoordinators_) {
    if (coordinator->phase().isBusy()) return Block::gameRunning;
  }
  return std::nullopt;
}

void RuntimeGatewayModel::highResolutionSwitchBlock(BlockDone done) {
  if (const auto block = immediateHighResolutionSwitchBlock()) {
    done(block);
    return;
  }
  // A game of the bottle that no Play flow knows of counts too (another Wine prefix's
  // does not); the process scan runs off the main thread.
  std::weak_ptr<int> alive = alive_;
  auto commandLines = environment_.processCommandLines
                          ? environment_.processCommandLines
                          : std::function<std::map<int32_t, std::string>()>(
                                [bottle = steamBottle_] { return GamePlayEnvironment::bottleGameCommandLines(bottle); });
  runOnWorker(async::Priority::userInitiated, [this, alive, commandLines, done = std::move(done)] {
    const bool gameRunning = !evidence::SteamGameWindowSampler::hostProcesses(commandLines()).empty();
    async::mainThread().post([this, alive, gameRunning, done] {
      if (alive.expired()) return;
      done(gameRunning ? std::optional<Block>(Block::gameRunning) : immediateHighResolutionSwitchBlock());
    });
  });
}

void RuntimeGatewayModel::setHighResolutionMode(bool enabled, BlockDone done) {
  setContainerPreference(enabled, steam::HighResolutionMode::kPreferenceKey, std::move(done));
}

void RuntimeGatewayModel::setMSyncMode(bool enabled, BlockDone done) {
  setContainerPreference(enabled, core::MSyncMode::kPreferenceKey, std::move(done));
}

void RuntimeGatewayModel::setContainerPreference(bool value, const char* key, BlockDone done) {
  highResolutionSwitchBlock([this, value, key, done = std::move(done)](std::optional<Block> block) {
    if (!block) {
      // The preference and the restart request in one main-thread step after the check.
      defaults_.set(key, value);
      if (state_.steamState() == State::running) {
        state_.relaunchSteamAfterStop = true;
        if (operations_.stopSteam) operations_.stopSteam();
      }
    }
    if (done) done(block);
  });
}

}  // namespace kelmar::app::gateway
