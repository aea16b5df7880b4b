// The live play environment: the library look-up, the other-account notice, Steam's
// start through the gateway model with the flow's preparation inside it and the wait
// for its outcome, the app request, the input-source preparation, abandoning the
// environment's own launch and the process command lines.
#include <memory>
#include <mutex>
#include <utility>

#include "account/KelmarAuthService.h"
#include "app/gateway/GameLaunchEnvironmentError.h"
#include "app/gateway/GamePlayEnvironment.h"
#include "app/gateway/PendingAnswer.h"
#include "async/Cancellation.h"
#include "async/Clock.h"
#include "core/BottleManager.h"
#include "evidence/SteamGameWindowObservation.h"
#include "historyrefresh/SteamAccountEvidence.h"
#include "launch/InputSourceRecipePreparation.h"
#include "localization/L10n.h"
#include "nwjs/NWJSRuntimeLaunchCommit.h"
#include "steam/SteamProcessMonitor.h"
#include "steam/WineProcessScope.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {

namespace {

namespace fs = std::filesystem;
namespace Evidence = historyrefresh::SteamAccountEvidence;

// The launch this environment began, if any; kept after the launch ends, so a late
// cancel passes the old identifier on (and is ignored there).
class PlayLaunchID {
 public:
  // The launch's worker writes and the main thread's cancel reads, so both go through the mutex.
  void set(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Hands out a copy, so the caller passes the identifier on without holding the lock.
  std::optional<std::string> current() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

// The first error of either launch hook; later ones are dropped.
class LaunchHookFailure {
 public:
  // A preparation error is recorded here and also fails the launch, which may then report a
  // failure of its own through the other hook. Keeping the first preserves the error that began
  // it.
  void record(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
  }
  std::exception_ptr error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::exception_ptr error_;
};

}  // namespace

// The clock's sleep answers false when the stop token ends it. That becomes an exception here, so
// a cancelled flow unwinds instead of taking another look.
void GamePlayEnvironment::defaultSleep(double seconds, std::stop_token stop) {
  if (!async::SystemClock::shared().sleep(async::Seconds(seconds), stop)) throw CancellationError();
}

std::optional<std::string> GamePlayEnvironment::otherAccountNotice(const library::SteamInstalledGame& game,
                                                              bool steamIsRunning, const fs::path& steamBottle,
                                                              const CommandLines& commandLines) {
  // Stays empty when the evidence names no account, and then there is no notice.
  std::optional<std::string> steamID;
  if (steamIsRunning) {
    steamID = Evidence::signedInSteamID(commandLines, steamBottle);
  } else if (const auto name = Evidence::autoLoginUserName(steamBottle)) {
    steamID = Evidence::steamID(*name, steamBottle);
  }
  if (!steamID) return std::nullopt;
  // Only a definite yes goes on to a notice; every other answer is treated as nothing to warn
  // about.
  if (Evidence::installedByAnotherAccount(game.lastOwner, steamID) != true) return std::nullopt;
  // With Steam running but no account name found for the SteamID, the general text below is used.
  if (steamIsRunning) {
    if (const auto account = Evidence::accountName(*steamID, steamBottle))
      return L10n::format("Steam is signed in as %@, and this game was installed by a different account.", {*account});
  }
  return L10n::tr(
      "This game's files were installed on this computer by a different Steam account than the one Steam signs in as. If "
      "the launch does nothing, switch to that account in Steam first.");
}

GamePlayEnvironment::CommandLines GamePlayEnvironment::bottleGameCommandLines(const fs::path& steamBottle) {
  return steam::WineProcessScope::ofBottle(steam::SteamProcessMonitor::processCommandLines(), steamBottle,
                                           [](const std::string& line) {
                                             return evidence::SteamGameWindowSampler::gameExecutable(line).has_value();
                                           });
}

GamePlayEnvironment GamePlayEnvironment::live(LiveInputs inputs, LiveSeams seams) {
  // The argument of value_or is evaluated even when the seam gives a bottle.
  const fs::path bottle = seams.steamBottle.value_or(core::BottleManager::steamBottleURL());
  // The account notice needs the web helpers' lines, which the listing of game processes alone
  // would leave out, hence two listings. A listing given through the seam serves both unfiltered.
  auto processCommandLines = seams.processCommandLines
                                 ? seams.processCommandLines
                                 : std::function<CommandLines()>(steam::SteamProcessMonitor::processCommandLines);
  auto gameCommandLines = seams.processCommandLines
                              ? seams.processCommandLines
                              : std::function<CommandLines()>([bottle] { return bottleGameCommandLines(bottle); });
  const auto fallback = inputs.installedGame;
  // Shared by startSteam, which sets it, and cancelSteamLaunch, which reads it; copies of the
  // environment keep using the same holder.
  auto launchID = std::make_shared<PlayLaunchID>();

  GamePlayEnvironment environment;
  environment.steamState = inputs.steamState;

  environment.installedGame = [fallback, scan = seams.scan](std::uint64_t appID, std::stop_token) {
    return nwjs::GameLaunchInstallState::current(appID, fallback,
                                                 scan ? scan : nwjs::GameLaunchInstallState::defaultScan());
  };

  environment.accountNotice = [steamState = inputs.steamState, bottle, processCommandLines](
                                  const library::SteamInstalledGame& game, std::stop_token) {
    // Runs on the worker, so the state is asked for on the main thread. Without a steamState
    // closure Steam counts as not running.
    const bool running =
        async::answeredOnMainThread([&] { return steamState && steamState() == SteamGatewaySteamState::running; });
    // The process listing is taken only with Steam running; the stopped case reads the auto-login
    // account and would not use it.
    return otherAccountNotice(game, running, bottle, running ? processCommandLines() : CommandLines{});
  };

  environment.startSteam = [launchID, onLaunchSteam = inputs.onLaunchSteam, activeLaunchID = inputs.activeLaunchID,
                            launchOutcome = inputs.launchOutcome,
                            poll = seams.launchPollSeconds](Prepare prepare, std::stop_token stop) {
    // Cleared first, so a cancel that comes before this launch has begun does not pass on the
    // identifier of an earlier one.
    launchID->set(std::nullopt);
    // New for each start, so an earlier launch's error cannot fail this one. The hooks share it
    // because they can still be called after a cancel has thrown out of the loop below.
    auto hookFailure = std::make_shared<LaunchHookFailure>();
    if (!onLaunchSteam) throw SteamLaunchRequestError(SteamLaunchRequestError::Case::operationBusy);
    onLaunchSteam(
        [prepare, hookFailure](std::stop_token launchStop) {
          try {
            if (prepare) prepare(launchStop);
          } catch (...) {
            // Recorded for the waiting loop below, then thrown on so that the launch itself fails
            // before Steam starts.
            hookFailure->record(std::current_exception());
            throw;
          }
        },
        [hookFailure](std::exception_ptr error) {
          if (error) hookFailure->record(std::move(error));
        },
        stop);
    // Asked for only once onLaunchSteam has returned, when the launch has begun; a refusal throws
    // past this line and leaves the identifier empty.
    launchID->set(async::answeredOnMainThread([&] { return activeLaunchID ? activeLaunchID() : std::nullopt; }));
    // No limit of its own: the launch watchdogs end the launching state, and the
    // flow's cancel ends the sleep.
    for (;;) {
      // Checked before the outcome, so the flow gets the hook's own error and not the general one
      // that Steam did not start.
      if (const auto error = hookFailure->error()) std::rethrow_exception(error);
      // Empty means still launching, true ends the wait, false throws. With the default poll of
      // 0.5 s, a launch that takes 3 s gives about six empty answers first. A missing closure
      // counts as false.
      const auto outcome =
          async::answeredOnMainThread([&] { return launchOutcome ? launchOutcome() : std::optional<bool>(false); });
      if (!outcome) {
        if (!async::SystemClock::shared().sleep(async::Seconds(poll), stop)) throw CancellationError();
        continue;
      }
      if (*outcome) return;
      throw GameLaunchEnvironmentError::steamDidNotStart();
    }
  };

  environment.runAppID = [request = std::move(inputs.request)](std::uint64_t appID, std::stop_token stop) {
    request.run(appID, stop);
  };

  environment.prepareInputSource = [fallback, prepare = seams.prepareInputSource](std::uint64_t appID,
                                                                                  std::stop_token stop) {
    // Shared with the posted job and its callback, so an answer that comes after the worker
    // stopped waiting still has an object to land in.
    auto answer = std::make_shared<PendingAnswer>();
    async::mainThread().post([answer, appID, fallback, prepare, stop] {
      auto done = [answer](std::exception_ptr error) { answer->give(std::move(error)); };
      if (prepare) {
        prepare(appID, fallback, done, stop);
      } else {
        launch::InputSourceRecipePreparation::prepare(appID, fallback, done, stop);
      }
    });
    // Blocks the worker until the callback answers or the stop token ends the wait. On the main
    // thread it would hold up the very job it waits for.
    answer->wait(stop);
  };

  environment.cancelSteamLaunch = [launchID, onCancel = inputs.onCancelSteamLaunch] {
    // Does nothing before a launch has an identifier.
    if (const auto id = launchID->current(); id && onCancel) onCancel(*id);
  };

  environment.commandLines = [gameCommandLines](std::stop_token) { return gameCommandLines(); };
  return environment;
}

}  // namespace kelmar::app::gateway
