/*
 * Keeps one entry per followed game and turns its flow's phase changes into dated questions to the
 * run history: has a run begun since the request, or ended since the game was seen running? While
 * a question is open, looks repeat in a cycle: look() asks for an import, imported() sends changed
 * lists to a worker, read() compares the results with the entries and schedules the next look.
 * State is touched on the main thread only; the worker gets shared lists and posts its findings
 * back. Callbacks hold the follower weakly and carry the generation they began under, so late ones
 * are dropped.
 */
#include "app/gateway/GamePlayRunFollower.h"

#include <algorithm>
#include <utility>

#include "async/WorkerPool.h"

namespace kelmar::app::gateway {

namespace {

using Case = ui::GamePlayPhase::Case;

// Steam's log has whole seconds: a run of the same second counts.
GamePlayRunFollower::Date wholeSecond(GamePlayRunFollower::Date at) { return std::chrono::floor<std::chrono::seconds>(at); }

}  // namespace

GamePlayRunFollower::GamePlayRunFollower() = default;

// With self_ gone, the weak locks in pending callbacks fail and they do nothing.
GamePlayRunFollower::~GamePlayRunFollower() = default;

void GamePlayRunFollower::setEnvironment(Environment environment) {
  environment_ = std::move(environment);
  // A look begun under the environment before answers nothing now, and the lists read
  // were another import's.
  ++generation_;
  // The dropped look will never clear this flag itself, and look() would then refuse to start
  // another.
  looking_ = false;
  releaseOffMainThread(std::exchange(reads_, {}));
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
  // A flow already in requested gets its awaited second here, since no phase change would report
  // it.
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
  // The observer also fires for a notice change; previous and current are then the same and no
  // transition below applies.
  const ui::GamePlayPhase previous = std::exchange(followed.phase, coordinator->phase());
  const Case current = followed.phase.kase;
  // Copied before the reset below, because the branch for a stopped Steam still needs the second
  // of the ended wait.
  const std::optional<Date> awaitedSince = followed.requestedSince;
  if (current == Case::requested && coordinator->requestedAt()) {
    // A request at 12:00:05.7 becomes 12:00:05, so a run logged at 12:00:05 is not taken for an
    // earlier one.
    followed.requestedSince = wholeSecond(*coordinator->requestedAt());
  } else {
    followed.requestedSince.reset();
  }
  // A new run replaces whatever was still being looked for from the one before.
  if (current == Case::running && previous.kase != Case::running) {
    followed.runningSince = wholeSecond(now());
    followed.looksForTheEnd = 0;
    followed.unrecordedSince.reset();
  }
  if (previous.kase == Case::running && current != Case::running) {
    // The flow saw the game go: its run is looked for at once, and then at each look.
    followed.looksForTheEnd = kLooksForAnEndedRun;
    // Left empty, it makes read() judge the run by its end against runningSince.
    followed.unrecordedSince.reset();
    look();
    return;
  }
  if (previous.kase == Case::requested && current != Case::requested && current != Case::running && awaitedSince &&
      coordinator->steamState() == SteamGatewaySteamState::stopped) {
    // Steam stopped while the run was still awaited, which ended the wait: a game that
    // ran between the flow's looks is still taken in when its line reaches the log.
    followed.looksForTheEnd = kLooksForAnEndedRun;
    followed.unrecordedSince = awaitedSince;
    look();
    return;
  }
  scheduleLook();
}

void GamePlayRunFollower::offMainThread(std::function<void()> job) {
  if (environment_.offMainThread) return environment_.offMainThread(std::move(job));
  async::WorkerPool::shared().detach(async::Priority::utility, std::move(job));
}

void GamePlayRunFollower::releaseOffMainThread(std::map<std::uint64_t, Read> reads) {
  // The last hold on a list the import has replaced can be this one: a long history is
  // freed on a worker, as the Library frees its own.
  std::erase_if(reads, [](const auto& entry) { return !entry.second.runs; });
  if (reads.empty()) return;
  auto held = std::make_shared<std::map<std::uint64_t, Read>>(std::move(reads));
  offMainThread([held]() mutable { held.reset(); });
}

void GamePlayRunFollower::scheduleLook() {
  // At most one timer is pending, and none once nothing is awaited, so the looks stop by
  // themselves.
  if (lookScheduled_ || !awaitsARun()) return;
  lookScheduled_ = true;
  std::weak_ptr<GamePlayRunFollower*> weak = self_;
  auto fire = [weak] {
    const auto self = weak.lock();
    if (!self) return;
    (*self)->lookScheduled_ = false;
    (*self)->look();
  };
  if (environment_.schedule) return environment_.schedule(kLookInterval, std::move(fire));
  async::mainThread().postAfter(kLookInterval, std::move(fire));
}

void GamePlayRunFollower::look() {
  if (looking_ || !awaitsARun()) return;
  // Without an import the looks left are not used up, since only read() counts them down.
  if (!environment_.importRuns) return scheduleLook();
  looking_ = true;
  std::set<std::uint64_t> games;
  for (const auto& [appID, followed] : followed_)
    if (followed.requestedSince || followed.looksForTheEnd > 0) games.insert(appID);
  std::weak_ptr<GamePlayRunFollower*> weak = self_;
  environment_.importRuns(games, [weak, generation = generation_](RunsByGame runs) {
    if (const auto self = weak.lock()) (*self)->imported(generation, std::move(runs));
  });
}

void GamePlayRunFollower::imported(std::uint64_t generation, RunsByGame runs) {
  if (generation != generation_) return;
  // Only a list the last read did not see is read again.
  std::vector<std::pair<std::uint64_t, SharedRuns>> unread;
  for (const auto& [appID, followed] : followed_) {
    const auto found = runs.find(appID);
    // The import has no runs for this game, so its last read is dropped; otherwise the old dates
    // would go on answering.
    if (found == runs.end() || !found->second) {
      if (const auto last = reads_.find(appID); last != reads_.end()) {
        std::map<std::uint64_t, Read> gone;
        gone.insert(reads_.extract(last));
        releaseOffMainThread(std::move(gone));
      }
      continue;
    }
    const auto last = reads_.find(appID);
    // Comparing pointers is enough: a list never changes, and reads_ holds the old one, so its
    // address cannot be reused.
    if (last == reads_.end() || last->second.runs != found->second) unread.emplace_back(appID, found->second);
  }
  // Nothing new to read, but read() must still run to end this look, count it and schedule the
  // next.
  if (unread.empty()) return read(generation, {});
  std::weak_ptr<GamePlayRunFollower*> weak = self_;
  auto job = [weak, generation, unread = std::move(unread)] {
    std::map<std::uint64_t, Read> fresh;
    for (const auto& [appID, list] : unread) {
      Read& entry = fresh[appID];
      entry.runs = list;
      Latest& latest = entry.latest;
      for (const history::LocalCompatibilityRunSession& run : *list) {
        if (run.steamAppID != appID || !run.endedAt) continue;
        // The two maxima can come from different runs: 10:00 to 10:30 and 10:05 to 10:10 give
        // start 10:05 and end 10:30.
        if (!latest.startOfAnEnded || run.startedAt > *latest.startOfAnEnded) latest.startOfAnEnded = run.startedAt;
        if (!latest.end || *run.endedAt > *latest.end) latest.end = *run.endedAt;
      }
    }
    async::mainThread().post([weak, generation, fresh = std::move(fresh)]() mutable {
      if (const auto self = weak.lock()) (*self)->read(generation, std::move(fresh));
    });
  };
  offMainThread(std::move(job));
}

void GamePlayRunFollower::read(std::uint64_t generation, std::map<std::uint64_t, Read> fresh) {
  // Checked again, as the environment may have changed while the worker was reading.
  if (generation != generation_) return;
  looking_ = false;
  for (auto& [appID, entry] : fresh) std::swap(reads_[appID], entry);
  releaseOffMainThread(std::move(fresh));  // now the lists read before
  std::vector<std::shared_ptr<GamePlayCoordinator>> recorded;
  for (auto& [appID, followed] : followed_) {
    const auto found = reads_.find(appID);
    const Latest latest = found == reads_.end() ? Latest{} : found->second.latest;
    if (followed.requestedSince && latest.startOfAnEnded && *latest.startOfAnEnded >= *followed.requestedSince) {
      // Cleared before runRecorded(), so the phase change that call causes finds no awaited run
      // and starts no looks for an ended one.
      followed.requestedSince.reset();
      if (auto coordinator = followed.coordinator.lock()) recorded.push_back(std::move(coordinator));
    }
    if (followed.looksForTheEnd > 0) {
      // After a wait that Steam's stop ended, the game was never seen running, so the run's start
      // is compared with the request; otherwise its end is compared with the second it was first
      // seen.
      const bool ended =
          followed.unrecordedSince
              ? latest.startOfAnEnded && *latest.startOfAnEnded >= *followed.unrecordedSince
              : followed.runningSince && latest.end && *latest.end >= *followed.runningSince;
      // Found, or given up on: the history stays as the import left it.
      if (ended || --followed.looksForTheEnd == 0) followed.looksForTheEnd = 0;
    }
  }
  // Called after the loop, because each call notifies observers that come back into phaseChanged()
  // and change the entries.
  for (const auto& coordinator : recorded) coordinator->runRecorded();
  scheduleLook();
}

}  // namespace kelmar::app::gateway
