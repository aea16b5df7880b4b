// The quit settle: before the application terminates, wait for a running runtime change
// and for stops in flight, stop Steam at most once, and answer whether the session
// settled within the time given. A running baseline preparation and the Play flows are
// asked to stop first, so a quit does not wait for a whole preparation; the flows'
// threads are waited for.
#include <chrono>
#include <memory>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "core/KelmarLog.h"

namespace kelmar::app::gateway {

using Outcome = core::AppQuitCoordinator::Outcome;
using State = SteamGatewaySteamState;

void RuntimeGatewayModel::settleForQuit(async::Seconds timeout, async::Seconds pollInterval,
                                        std::function<void(Outcome)> done) {
  // 1. The Play flows are stopped too, and waited for below: none may outlive the quit.
  state_.isSettlingForQuit = true;
  stopRuntimePreparation();
  stopPlayFlows();
  // 2.
  const Date deadline = clock_.now() + std::chrono::duration_cast<Date::duration>(timeout);
  settleForQuitPoll(deadline, false, pollInterval, std::move(done));
}

void RuntimeGatewayModel::settleForQuitPoll(Date deadline, bool stopRequested, async::Seconds pollInterval,
                                            std::function<void(Outcome)> done) {
  // 4. Also when the timeout is zero or negative, before any check.
  if (clock_.now() >= deadline) {
    core::KelmarLog::info("Quit Kelmar", "gave up waiting for the session to settle");
    done(Outcome::unsettled);
    return;
  }
  // 3.
  const bool waiting = runtimeMutationIsActive() || state_.steamStopsInFlight() != 0 || playFlowsRunning();
  if (!waiting) {
    switch (state_.steamState()) {
      case State::stopped:
        done(Outcome::settled);
        return;
      case State::stopping:
        break;
      case State::launching:
      case State::running:
      case State::unverified:
        if (stopRequested) {
          done(Outcome::unsettled);
          return;
        }
        core::KelmarLog::info("Quit Kelmar", "stopping the managed Steam session");
        stopSteam();
        stopRequested = true;
        break;
    }
  }
  std::weak_ptr<int> alive = alive_;
  environment_.steamSession.delay(pollInterval, [this, alive, deadline, stopRequested, pollInterval,
                                                 done = std::move(done)]() mutable {
    // The model gone means the window is gone: nothing is left to settle here.
    if (alive.expired()) {
      done(Outcome::unsettled);
      return;
    }
    settleForQuitPoll(deadline, stopRequested, pollInterval, std::move(done));
  });
}

}  // namespace kelmar::app::gateway
