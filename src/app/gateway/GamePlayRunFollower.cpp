#include "app/gateway/GamePlayRunFollower.h"

#include <algorithm>
#include <utility>

namespace kelmar::app::gateway {

namespace {

using Case = ui::GamePlayPhase::Case;

// Steam's log has whole seconds: a run of the same second counts.
GamePlayRunFollower::Date wholeSecond(GamePlayRunFollower::Date at) { return std::chrono::floor<std::chrono::seconds>(at); }

}  // namespace

GamePlayRunFollower::GamePlayRunFollower() = default;

GamePlayRunFollower::~GamePlayRunFollower() = default;

void GamePlayRunFollower::setEnvironment(Environment environment) {
  environment_ = std::move(environment);
  if (awaitsARun()) look();
}

void GamePlayRunFollower::follow(std::uint64_t appID, const std::shared_ptr<GamePlayCoordinator>& coordinator) {
  if (!coordinator || followed_.count(appID)) return;
  Followed& followed = followed_[appID];
  followed.coordinator = coordinator;
  followed.phase = coordinator->phase();
  std::weak_ptr<GamePlayRunFollower*> weak = self_;
  followed.observation = coordinator->observe([weak, appID] {
    if (const auto self = weak.lock()) (*self)->phaseChanged(appID);
  });
  phaseChanged(appID);
}

bool GamePlayRunFollower::awaitsARun() const {
  return std::any_of(followed_.begin(), followed_.end(), [](const auto& entry) {
    return entry.second.requestedSince || entry.second.looksForTheEnd > 0;
  });
}

GamePlayRunFollower::Date GamePlayRunFollower::now() const {
  return environment_.now ? environment_.now() : std::chrono::system_clock::now();
}

void GamePlayRunFollower::phaseChanged(std::uint64_t appID) {
  const auto found = followed_.find(appID);
  if (found == followed_.end()) return;
  Followed& followed = found->second;
  const auto coordinator = followed.coordinator.lock();
  if (!coordinator) return;
  const ui::GamePlayPhase previous = std::exchange(followed.phase, coordinator->phase());
  const Case current = followed.phase.kase;
  if (current == Case::requested && coordinator->requestedAt()) {
    followed.requestedSince = wholeSecond(*coordinator->requestedAt());
  } else {
    followed.requestedSince.reset();
  }
  if (current == Case::running && previous.kase != Case::running) {
    followed.runningSince = wholeSecond(now());
    followed.looksForTheEnd = 0;
  }
  if (previous.kase == Case::running && current != Case::running) {
    // The flow saw the game go: its run is looked for at once, and then at each look.
    followed.looksForTheEnd = kLooksForAnEndedRun;
    look();
    return;
  }
  scheduleLook();
}

void GamePlayRunFollower::scheduleLook() {
  if (lookScheduled_ || !awaitsARun()) return;
  lookScheduled_ = true;
  std::weak_ptr<GamePlayRunFollower*> weak = self_;
  async::mainThread().postAfter(kLookInterval, [weak] {
    const auto self = weak.lock();
    if (!self) return;
    (*self)->lookScheduled_ = false;
    (*self)->look();
  });
}

void GamePlayRunFollower::look() {
  if (importing_ || !awaitsARun()) return;
  if (!environment_.importRuns) return scheduleLook();
  importing_ = true;
  std::weak_ptr<GamePlayRunFollower*> weak = self_;
  environment_.importRuns([weak](const Runs& runs) {
    const auto self = weak.lock();
    if (!self) return;
    (*self)->importing_ = false;
    (*self)->imported(runs);
  });
}

void GamePlayRunFollower::imported(const Runs& runs) {
  bool tell = false;
  std::vector<std::shared_ptr<GamePlayCoordinator>> recorded;
  for (auto& [appID, followed] : followed_) {
    const auto ran = [&](const std::function<bool(const history::LocalCompatibilityRunSession&)>& matches) {
      return std::any_of(runs.begin(), runs.end(), [&](const history::LocalCompatibilityRunSession& run) {
        return run.steamAppID == appID && run.endedAt && matches(run);
      });
    };
    if (followed.requestedSince &&
        ran([&](const auto& run) { return run.startedAt >= *followed.requestedSince; })) {
      followed.requestedSince.reset();
      if (auto coordinator = followed.coordinator.lock()) recorded.push_back(std::move(coordinator));
      tell = true;
    }
    if (followed.looksForTheEnd > 0) {
      const bool ended = followed.runningSince &&
                         ran([&](const auto& run) { return *run.endedAt >= *followed.runningSince; });
      // Given up on, the history is shown as it is.
      if (ended || --followed.looksForTheEnd == 0) {
        followed.looksForTheEnd = 0;
        tell = true;
      }
    }
  }
  if (tell && environment_.publish) environment_.publish();
  // The waits end after the views were told: each flow's change reaches them with the run.
  for (const auto& coordinator : recorded) coordinator->runRecorded();
  scheduleLook();
}

}  // namespace kelmar::app::gateway
