#pragma once
// Follows the runs of every game's Play flow whatever page the window shows, so a run's
// end reaches every view of the game at once, not only its own page. When a flow has
// seen its game end, and while a flow waits for a game short enough to start and end
// between its looks, the run history is imported every look interval; once it holds the
// run, the views are told (the Library's cards, Home's recent games and the game's page
// read the history from there) and a waiting flow ends its wait.
//
// Main thread. The import and the telling are the caller's, given once the views that
// hold the history exist; until then the follower only keeps track of the flows.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/gateway/GamePlayCoordinator.h"
#include "async/MainThread.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "platform/NotificationCenter.h"

namespace kelmar::app::gateway {

class GamePlayRunFollower {
 public:
  using Runs = std::vector<history::LocalCompatibilityRunSession>;
  using Date = std::chrono::system_clock::time_point;
  struct Environment {
    // Imports the run history; `done` gets every game's runs as the import left them, on
    // the main thread.
    std::function<void(std::function<void(const Runs&)> done)> importRuns;
    // The history holds a run's end the views have not shown yet.
    std::function<void()> publish;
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
    // After the flow saw the game end: the looks left for its run.
    int looksForTheEnd = 0;
  };
  void phaseChanged(std::uint64_t appID);
  void scheduleLook();
  void look();
  void imported(const Runs& runs);
  Date now() const;

  Environment environment_;
  std::map<std::uint64_t, Followed> followed_;
  bool lookScheduled_ = false;
  bool importing_ = false;
  std::shared_ptr<GamePlayRunFollower*> self_ = std::make_shared<GamePlayRunFollower*>(this);
};

}  // namespace kelmar::app::gateway
