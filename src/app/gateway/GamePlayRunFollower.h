#pragma once
// Follows the runs of every game's Play flow whatever page the window shows, so a run's
// end reaches every view of the game at once, not only its own page. When a flow has
// seen its game end, while a flow waits for a game short enough to start and end
// between its looks, and after Steam's stop ended such a wait, the run history is
// imported every look interval (the import brings
// the run to the Library's cards and the game's page, and its save to Home, which reads
// the history again on every save); once it holds the run a waiting flow ends its wait.
//
// Main thread. The import is the caller's, given once the views that hold the history
// exist; until then the follower only keeps track of the flows. What an import left is
// read off the main thread, and only the lists that changed since the last read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/gateway/GamePlayCoordinator.h"
#include "async/MainThread.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "platform/NotificationCenter.h"

namespace kelmar::app::gateway {

class GamePlayRunFollower {
 public:
  using Runs = std::vector<history::LocalCompatibilityRunSession>;
  // A game's runs as one import left them: shared and never changed, so a worker may
  // read them, and a list handed over again is the same list.
  using SharedRuns = std::shared_ptr<const Runs>;
  using RunsByGame = std::map<std::uint64_t, SharedRuns>;
  using Date = std::chrono::system_clock::time_point;
  struct Environment {
    // Imports the run history; `done` gets, on the main thread, the runs of each of
    // `games` that has any, as the import left them.
    std::function<void(const std::set<std::uint64_t>& games, std::function<void(RunsByGame)> done)> importRuns;
    // Runs `look` on the main thread after `delay`; default the main thread's timer.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> look)> schedule;
    // Runs `read` off the main thread; default a worker of the shared pool.
    std::function<void(std::function<void()> read)> offMainThread;
    // The time a flow is seen running; default the system clock.
    std::function<Date()> now;
  };

  // The Play flow's own look interval.
  static constexpr std::chrono::milliseconds kLookInterval{2000};
  // How many looks an ended run's line is awaited in Steam's log, which may follow the
  // moment the flow saw the game's processes go.
  static constexpr int kLooksForAnEndedRun = 15;

  GamePlayRunFollower();
  ~GamePlayRunFollower();
  GamePlayRunFollower(const GamePlayRunFollower&) = delete;
  GamePlayRunFollower& operator=(const GamePlayRunFollower&) = delete;

  void setEnvironment(Environment environment);
  // Follows the game's flow from now on; a second call for the same game does nothing.
  void follow(std::uint64_t appID, const std::shared_ptr<GamePlayCoordinator>& coordinator);
  // Whether a look is due: some flow's run is awaited in the history.
  bool awaitsARun() const;

 private:
  struct Followed {
    std::weak_ptr<GamePlayCoordinator> coordinator;
    platform::NotificationCenter::Token observation;
    ui::GamePlayPhase phase;
    // While the flow waits after its request: a finished run that began in or after the
    // request's second is the one awaited.
    std::optional<Date> requestedSince;
    // Since the flow saw the game run: a run that ended in or after this second.
    std::optional<Date> runningSince;
    // After the flow saw the game end, or after a wait that Steam's stop ended: the
    // looks left for that run.
    int looksForTheEnd = 0;
    // After such a wait: as in the wait, a finished run that began in or after the
    // request's second (the game may have run between the flow's looks).
    std::optional<Date> unrecordedSince;
  };
  // What a look needs of a game's runs: the latest start of a run that ended, and the
  // latest end.
  struct Latest {
    std::optional<Date> startOfAnEnded;
    std::optional<Date> end;
  };
  struct Read {
    SharedRuns runs;  // kept, so the same list handed over again is known without a read
    Latest latest;
  };
  void phaseChanged(std::uint64_t appID);
  void scheduleLook();
  void look();
  void imported(std::uint64_t generation, RunsByGame runs);
  void read(std::uint64_t generation, std::map<std::uint64_t, Read> fresh);
  void offMainThread(std::function<void()> job);
  void releaseOffMainThread(std::map<std::uint64_t, Read> reads);
  Date now() const;

  Environment environment_;
  std::map<std::uint64_t, Followed> followed_;
  // The last read of each followed game's runs.
  std::map<std::uint64_t, Read> reads_;
  bool lookScheduled_ = false;
  bool looking_ = false;
  // Moves on with every environment: a look begun under another one is dropped.
  std::uint64_t generation_ = 0;
  std::shared_ptr<GamePlayRunFollower*> self_ = std::make_shared<GamePlayRunFollower*>(this);
};

}  // namespace kelmar::app::gateway
