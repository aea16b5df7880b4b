#pragma once
// Everything the Play flow does to the world, as replaceable closures: the Steam state,
// the game's library entry and account notice, Steam's start (with the flow's
// preparation inside it), the run request, the input-source preparation, abandoning
// the flow's own Steam start, the process command lines and the pause between looks.
//
// The flow calls steamState and cancelSteamLaunch on the main thread; the others block
// and are called on the flow's worker with its stop token. A cancelled closure throws
// CancellationError.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "app/gateway/SteamAppRequest.h"
#include "core/SteamGatewaySteamState.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::app::gateway {

using core::SteamGatewaySteamState;

struct GamePlayEnvironment {
  using CommandLines = std::map<std::int32_t, std::string>;
  // The flow's step before Steam itself starts; runs on the launch's worker.
  using Prepare = std::function<void(std::stop_token)>;

  std::function<SteamGatewaySteamState()> steamState;
  std::function<std::optional<library::SteamInstalledGame>(std::uint64_t appID, std::stop_token)> installedGame;
  // A warning to show beside the Play button; absent for none.
  std::function<std::optional<std::string>(const library::SteamInstalledGame&, std::stop_token)> accountNotice;
  // Starts Steam, running `prepare` before Steam starts; returns once Steam is up.
  std::function<void(Prepare prepare, std::stop_token)> startSteam;
  std::function<void(std::uint64_t appID, std::stop_token)> runAppID;
  std::function<void(std::uint64_t appID, std::stop_token)> prepareInputSource;
  std::function<void()> cancelSteamLaunch;
  std::function<CommandLines(std::stop_token)> commandLines;
  // Default: sleeps on the system clock; throws CancellationError when stopped.
  std::function<void(double seconds, std::stop_token)> sleep = defaultSleep;

  static void defaultSleep(double seconds, std::stop_token stop);

  // What the gateway model gives the live environment (all held weakly by the caller).
  struct LiveInputs {
    // The game as known when the environment is made: the library look-up's fallback
    // and the input-source preparation's.
    std::optional<library::SteamInstalledGame> installedGame;
    // Main thread.
    std::function<SteamGatewaySteamState()> steamState;
    // Begins one Steam launch and returns once it has begun (blocking, on a worker);
    // throws the launch's refusal. `beforeStartingSteam` runs on the launch's worker
    // right before Steam starts, and what it throws fails the launch; `onFailure` gets
    // an error of the launch that comes after it began.
    std::function<void(std::function<void(std::stop_token)> beforeStartingSteam,
                       std::function<void(std::exception_ptr)> onFailure, std::stop_token stop)>
        onLaunchSteam;
    // Main thread: the launch in progress.
    std::function<std::optional<std::string>()> activeLaunchID;
    // Main thread: absent while Steam launches, then whether it runs and accepts requests.
    std::function<std::optional<bool>()> launchOutcome;
    // Main thread: stops that launch if it is still the one in progress.
    std::function<void(const std::string& launchID)> onCancelSteamLaunch;
    SteamAppRequest request;
  };

  // Seams of the live environment, each defaulting to the real source.
  struct LiveSeams {
    std::optional<std::filesystem::path> steamBottle;                  // BottleManager::steamBottleURL()
    std::function<std::vector<library::SteamInstalledGame>()> scan;    // the Steam bottle's library
    // The process listing, taken as it is when given. By default the user's
    // (SteamProcessMonitor) for the account notice, and of it only the Steam bottle's
    // game processes for the flow's looks at the game (bottleGameCommandLines).
    std::function<CommandLines()> processCommandLines;
    // Main thread: the input-source preparation, answering once through `done`.
    std::function<void(std::uint64_t appID, const std::optional<library::SteamInstalledGame>& fallback,
                       std::function<void(std::exception_ptr)> done, std::stop_token stop)>
        prepareInputSource;
    double launchPollSeconds = 0.5;
  };

  static GamePlayEnvironment live(LiveInputs inputs, LiveSeams seams);

  // The command lines of the game host processes (a program under steamapps/common) of
  // the bottle at `steamBottle` alone, from the user's process listing: another Wine
  // prefix may run a program of a game's name, and it is not this bottle's game.
  // Blocking; any thread.
  static CommandLines bottleGameCommandLines(const std::filesystem::path& steamBottle);

  // The other-account notice for a game, from the bottle's account evidence: with Steam
  // running, the signed-in web helpers' SteamID; otherwise the auto-login account's.
  static std::optional<std::string> otherAccountNotice(const library::SteamInstalledGame& game, bool steamIsRunning,
                                                  const std::filesystem::path& steamBottle,
                                                  const CommandLines& commandLines);
};

}  // namespace kelmar::app::gateway
